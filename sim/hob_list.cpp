/*
 * Keeps a HOB list in one block of memory and can tell whether anything wrote where it should not.
 * The constructor lays down the PHIT and an end HOB over filled memory, and each Create puts a new
 * HOB where the end HOB was and moves the end behind it. Beside the block, created_ remembers each
 * header as it was written. Verify compares the memory with that record, with end_offset_ and with
 * the fill pattern.
 */
#include "hob_list.h"

#include <cstdint>
#include <cstring>

#include "sim_text.h"

namespace peim::sim {
namespace {

constexpr size_t kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr size_t kPhitSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
constexpr size_t kMinimumMemory = kPhitSize + kHeaderSize;
constexpr uint32_t kMaxHobLength = 0xFFFF;

constexpr size_t RoundDown(size_t Value) { return Value / kHobAlignment * kHobAlignment; }
// Works in 32 bits so that a 16-bit length near the top does not wrap: 0xFFF9 becomes 0x10000,
// which Create can then reject.
constexpr uint32_t RoundUp(uint32_t Value) { return (Value + kHobAlignment - 1) / kHobAlignment * kHobAlignment; }

// Copies the header out, so Bytes needs no particular alignment.
EFI_HOB_GENERIC_HEADER ReadHeader(const uint8_t* Bytes) {
  EFI_HOB_GENERIC_HEADER Header;
  std::memcpy(&Header, Bytes, sizeof(Header));
  return Header;
}

void WriteHeader(uint8_t* Bytes, uint16_t Type, uint16_t Length) {
  const EFI_HOB_GENERIC_HEADER Header{Type, Length, 0};
  std::memcpy(Bytes, &Header, sizeof(Header));
}

constexpr size_t kAllFree = SIZE_MAX;

// The index of the first of Size bytes that does not hold the fill, or
// kAllFree. Every byte holds the fill exactly when the first does and each
// equals its successor, which one memcmp of the range against itself shifted
// by a byte answers at the library's vector speed; the byte walk runs only to
// name the damage.
size_t FirstWrittenFreeByte(const uint8_t* Free, size_t Size) {
  // Must come first: with Size 0 there is no first byte to read and Size - 1 would wrap.
  if (Size == 0) return kAllFree;
  if (Free[0] == kHobFreeMemoryFill && std::memcmp(Free, Free + 1, Size - 1) == 0) return kAllFree;
  for (size_t Index = 0; Index < Size; ++Index) {
    if (Free[Index] != kHobFreeMemoryFill) return Index;
  }
  return kAllFree;
}

}  // namespace

// memory_size_ is declared before memory_ and so is ready when the vector is sized from it. Both
// it and the canary are multiples of 8, so the division is exact: 0x20000 + 8 bytes give 0x4001
// words.
HobList::HobList(size_t MemorySize)
    : memory_size_(RoundDown(MemorySize < kMinimumMemory ? kMinimumMemory : MemorySize)),
      memory_((memory_size_ + kHobCanarySize) / sizeof(uint64_t)) {
  // Fills everything, canary included, before the PHIT and end HOB are written over the start.
  // Whatever lies beyond them is then already in the state Verify expects.
  std::memset(Bytes(), kHobFreeMemoryFill, memory_size_ + kHobCanarySize);
  std::memset(Bytes(), 0, kPhitSize);
  WriteHeader(Bytes(), EFI_HOB_TYPE_HANDOFF, kPhitSize);
  auto& Handoff = MutablePhit();
  Handoff.Version = kPhitHobVersion;
  Handoff.BootMode = kBootWithFullConfiguration;
  Handoff.EfiMemoryBottom = reinterpret_cast<uintptr_t>(Bytes());
  Handoff.EfiMemoryTop = Handoff.EfiMemoryBottom + memory_size_;
  Handoff.EfiFreeMemoryTop = Handoff.EfiMemoryTop;
  created_.push_back({0, EFI_HOB_TYPE_HANDOFF, static_cast<uint16_t>(kPhitSize)});
  end_offset_ = kPhitSize;
  WriteEnd();
}

const EFI_HOB_HANDOFF_INFO_TABLE& HobList::Phit() const {
  return *reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(Bytes());
}

EFI_HOB_HANDOFF_INFO_TABLE& HobList::MutablePhit() { return *reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(Bytes()); }

// end_offset_ must already point at the new place, with room for a header there. The two PHIT
// fields that depend on it are updated here, so the list and its PHIT stay in step.
void HobList::WriteEnd() {
  WriteHeader(Bytes() + end_offset_, EFI_HOB_TYPE_END_OF_HOB_LIST, kHeaderSize);
  auto& Handoff = MutablePhit();
  Handoff.EfiEndOfHobList = reinterpret_cast<uintptr_t>(Bytes() + end_offset_);
  Handoff.EfiFreeMemoryBottom = Handoff.EfiEndOfHobList + kHeaderSize;
}

// All checks come before the first write, so a failed call leaves the list and *Hob unchanged.
EFI_STATUS HobList::Create(uint16_t Type, uint16_t Length, void** Hob) {
  if (Hob == nullptr || Length < kHeaderSize) return EFI_INVALID_PARAMETER;
  const uint32_t Rounded = RoundUp(Length);
  if (Rounded > kMaxHobLength) return EFI_INVALID_PARAMETER;
  // Counts the end HOB as well. In the smallest list, PHIT plus end HOB, even an 8-byte HOB is
  // refused.
  if (end_offset_ + Rounded + kHeaderSize > memory_size_) return EFI_OUT_OF_RESOURCES;
  uint8_t* New = Bytes() + end_offset_;
  // Removes the old end HOB and the fill pattern from the new HOB's bytes.
  std::memset(New, 0, Rounded);
  WriteHeader(New, Type, static_cast<uint16_t>(Rounded));
  // Stores the rounded length, the one in the header; a request for 0x19 bytes is recorded as
  // 0x20.
  created_.push_back({end_offset_, Type, static_cast<uint16_t>(Rounded)});
  end_offset_ += Rounded;
  WriteEnd();
  *Hob = New;
  return EFI_SUCCESS;
}

// The bound leaves out the canary bytes, which are not part of the list.
HobWalk HobList::Walk() const { return WalkHobList(Bytes(), memory_size_); }

// Reports the first damage found, in the order headers, end HOB, PHIT fields, free memory. HOB
// data is not compared, as its creator is expected to fill it in.
std::string HobList::Verify() const {
  for (const auto& Hob : created_) {
    // Positions come from the record and not from the lengths in memory, so one damaged length
    // does not mislead the checks after it.
    const auto Header = ReadHeader(Bytes() + Hob.Offset);
    if (Header.HobType != Hob.Type || Header.HobLength != Hob.Length || Header.Reserved != 0) {
      return StringPrintf("HOB header at offset 0x%zX overwritten: type 0x%04X length %u reserved 0x%X (was 0x%04X)",
                          Hob.Offset, Header.HobType, Header.HobLength, Header.Reserved, Hob.Type);
    }
  }
  const auto End = ReadHeader(Bytes() + end_offset_);
  if (End.HobType != EFI_HOB_TYPE_END_OF_HOB_LIST || End.HobLength != kHeaderSize || End.Reserved != 0) {
    return StringPrintf("end-of-list HOB at offset 0x%zX overwritten: type 0x%04X length %u reserved 0x%X", end_offset_,
                        End.HobType, End.HobLength, End.Reserved);
  }
  const auto& Handoff = Phit();
  const uintptr_t Base = reinterpret_cast<uintptr_t>(Bytes());
  if (Handoff.EfiEndOfHobList != Base + end_offset_ ||
      Handoff.EfiFreeMemoryBottom != Base + end_offset_ + kHeaderSize || Handoff.EfiMemoryBottom != Base ||
      Handoff.EfiMemoryTop != Base + memory_size_ || Handoff.EfiFreeMemoryTop != Base + memory_size_) {
    return "PHIT HOB memory fields changed";
  }
  const size_t FreeStart = end_offset_ + kHeaderSize;
  // The range runs through the canary, so even a completely full list has 8 bytes after its end
  // HOB that show an overrun.
  if (const size_t Written = FirstWrittenFreeByte(Bytes() + FreeStart, memory_size_ + kHobCanarySize - FreeStart);
      Written != kAllFree) {
    const size_t Offset = FreeStart + Written;
    return StringPrintf("free HOB memory at offset 0x%zX written (0x%02X) past the end-of-list HOB", Offset,
                        Bytes()[Offset]);
  }
  return {};
}

}  // namespace peim::sim
