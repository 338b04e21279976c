#include "host_pages.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace peim::emu {

HostPages::HostPages(size_t Size) : size_(RoundUpToPage(Size == 0 ? 1 : Size)) {
  void* Mapping = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Mapping == MAP_FAILED) {
    std::fprintf(stderr, "peim emu: cannot map %zu bytes of host memory\n", size_);
    std::abort();
  }
  data_ = static_cast<uint8_t*>(Mapping);
}

HostPages::~HostPages() { munmap(data_, size_); }

}  // namespace peim::emu
