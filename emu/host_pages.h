// Page-aligned host memory (an anonymous mapping) that the emulated machine
// maps at the same address in the guest, so that host code and emulated code
// see the same bytes at the same addresses.
#ifndef PEIM_EMU_HOST_PAGES_H_
#define PEIM_EMU_HOST_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace peim::emu {

constexpr size_t kPageSize = 4096;

constexpr size_t RoundUpToPage(size_t Size) { return (Size + kPageSize - 1) / kPageSize * kPageSize; }

class HostPages {
 public:
  // Size is rounded up to whole pages; the pages start zeroed. Aborts with a
  // message when the host refuses the mapping.
  explicit HostPages(size_t Size);
  ~HostPages();
  HostPages(const HostPages&) = delete;
  HostPages& operator=(const HostPages&) = delete;

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  uint64_t Address() const { return reinterpret_cast<uintptr_t>(data_); }
  std::span<uint8_t> Bytes() const { return {data_, size_}; }
  bool Contains(uint64_t Address, size_t Length) const {
    return Address >= this->Address() && Length <= size_ && Address - this->Address() <= size_ - Length;
  }

 private:
  uint8_t* data_;
  size_t size_;
};

// While one lives, new HostPages are placed one after another from Base, a
// free page between them, so that a machine built the same way twice gets the
// same addresses (a differential between two runs compares stack bytes, and
// addresses on the stack must agree). A place already taken falls back to any
// address. One at a time.
class HostPagesPlacement {
 public:
  explicit HostPagesPlacement(uint64_t Base);
  ~HostPagesPlacement();
  HostPagesPlacement(const HostPagesPlacement&) = delete;
  HostPagesPlacement& operator=(const HostPagesPlacement&) = delete;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_HOST_PAGES_H_
