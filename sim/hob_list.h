// The Foundation's HOB list: a PHIT HOB, the HOBs created since, the end-of-list
// HOB, and free memory filled with a canary pattern. It checks itself after
// every module and notify so that a HOB written past its length is reported.
#ifndef PEIM_SIM_HOB_LIST_H_
#define PEIM_SIM_HOB_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hob_walk.h"
#include "platform/pi.h"

namespace peim::sim {

constexpr size_t kDefaultHobMemorySize = 0x20000;  // holds a HOB of any length
constexpr uint32_t kPhitHobVersion = 0x0009;
constexpr uint32_t kBootWithFullConfiguration = 0x00;
constexpr uint8_t kHobFreeMemoryFill = 0xA5;  // canary: every free byte holds it
constexpr size_t kHobCanarySize = 8;          // free bytes kept beyond a full list

class HobList {
 public:
  // MemorySize counts the PHIT, every HOB and the end HOB; at least PHIT + end.
  explicit HobList(size_t MemorySize = kDefaultHobMemorySize);

  // The CreateHob service: Length rounded up to 8, header filled, data zeroed,
  // end HOB moved behind it. EFI_INVALID_PARAMETER for a null Hob or a length
  // below the header or beyond 16 bits once rounded; EFI_OUT_OF_RESOURCES when
  // the HOB memory cannot hold it.
  EFI_STATUS Create(uint16_t Type, uint16_t Length, void** Hob);

  const uint8_t* Start() const { return Bytes(); }
  size_t MemorySize() const { return memory_size_; }
  size_t UsedBytes() const { return end_offset_ + sizeof(EFI_HOB_GENERIC_HEADER); }
  const EFI_HOB_HANDOFF_INFO_TABLE& Phit() const;

  HobWalk Walk() const;

  // Empty when intact; otherwise what is wrong: a HOB header changed, the end
  // HOB moved or damaged, PHIT fields off, or free memory written.
  std::string Verify() const;

 private:
  struct CreatedHob {
    size_t Offset;
    uint16_t Type;
    uint16_t Length;
  };

  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(memory_.data()); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(memory_.data()); }
  EFI_HOB_HANDOFF_INFO_TABLE& MutablePhit();
  void WriteEnd();

  size_t memory_size_;
  std::vector<uint64_t> memory_;  // 8-byte aligned, memory_size_ + canary bytes
  size_t end_offset_ = 0;
  std::vector<CreatedHob> created_;  // the PHIT first
};

}  // namespace peim::sim

#endif  // PEIM_SIM_HOB_LIST_H_
