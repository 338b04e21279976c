/*
 * Takes zeroed private pages from mmap and returns them with munmap when their owner is destroyed.
 * One file-level pointer steers placement: while it is set, each mapping first asks for the
 * address under the cursor, and otherwise the kernel chooses.
 */
#include "host_pages.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace peim::emu {
namespace {

uint64_t* g_next_placement = nullptr;  // the cursor of the live HostPagesPlacement

void* MapAnywhere(size_t Size) {
  return mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

void* MapPlaced(size_t Size) {
  if (g_next_placement == nullptr) return MapAnywhere(Size);
  // The cursor advances even if this request falls back, so later addresses do not depend on its
  // success: from 0x10000, a Size of 0x2000 moves it to 0x13000.
  void* Wanted = reinterpret_cast<void*>(static_cast<uintptr_t>(*g_next_placement));
  *g_next_placement += Size + kPageSize;
  void* Mapping = mmap(Wanted, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Mapping != MAP_FAILED && Mapping != Wanted) {
    munmap(Mapping, Size);  // a kernel that ignores the flag treats the address as a hint
    Mapping = MAP_FAILED;
  }
  return Mapping != MAP_FAILED ? Mapping : MapAnywhere(Size);
}

}  // namespace

HostPagesPlacement::HostPagesPlacement(uint64_t Base) {
  static uint64_t Cursor = 0;
  Cursor = Base;
  g_next_placement = &Cursor;
}

HostPagesPlacement::~HostPagesPlacement() { g_next_placement = nullptr; }

// A zero Size becomes one page, since mmap rejects an empty length.
HostPages::HostPages(size_t Size) : size_(RoundUpToPage(Size == 0 ? 1 : Size)) {
  void* Mapping = MapPlaced(size_);
  if (Mapping == MAP_FAILED) {
    std::fprintf(stderr, "peim emu: cannot map %zu bytes of host memory\n", size_);
    std::abort();
  }
  data_ = static_cast<uint8_t*>(Mapping);
}

HostPages::~HostPages() { munmap(data_, size_); }

}  // namespace peim::emu
