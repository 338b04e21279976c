/*
 * Hands out guest addresses from two fixed blocks of pages: TrapArea ties each slot address to a
 * host handler, and TableArena moves an offset through memory for tables. Neither takes anything
 * back, and running out ends the process.
 */
#include "trap_area.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace peim::emu {

TrapArea::TrapArea(size_t Slots) : pages_(Slots * kTrapSlotSize) {
  std::memset(pages_.Data(), kTrapFill, pages_.Size());
}

uint64_t TrapArea::Add(std::string Name, Handler Serve) {
  if ((slots_.size() + 1) * kTrapSlotSize > pages_.Size()) {
    std::fprintf(stderr, "peim emu: trap area full (%zu traps)\n", slots_.size());
    std::abort();
  }
  slots_.push_back({std::move(Name), std::move(Serve)});
  return Base() + (slots_.size() - 1) * kTrapSlotSize;
}

const TrapArea::Slot* TrapArea::SlotAt(uint64_t Address) const {
  // Addresses below the base are refused first, as the subtraction would wrap. With 8-byte slots,
  // Base() + 16 is slot 2 and Base() + 17 is none.
  if (Address < Base() || (Address - Base()) % kTrapSlotSize != 0) return nullptr;
  const size_t Index = (Address - Base()) / kTrapSlotSize;
  return Index < slots_.size() ? &slots_[Index] : nullptr;
}

const std::string* TrapArea::NameAt(uint64_t Address) const {
  const Slot* Found = SlotAt(Address);
  return Found != nullptr ? &Found->Name : nullptr;
}

bool TrapArea::Serve(uint64_t Address) const {
  const Slot* Found = SlotAt(Address);
  if (Found == nullptr) return false;
  Found->Serve();
  return true;
}

TableArena::TableArena(size_t Size) : pages_(Size) {}

uint64_t TableArena::Allocate(size_t Size, size_t Alignment) {
  // Rounds used_ up to a multiple of Alignment, which must not be 0: 13 becomes 16 for 8.
  const size_t Start = (used_ + Alignment - 1) / Alignment * Alignment;
  if (Start + Size > pages_.Size()) {
    std::fprintf(stderr, "peim emu: table arena full (%zu of %zu bytes)\n", used_, pages_.Size());
    std::abort();
  }
  used_ = Start + Size;
  std::memset(pages_.Data() + Start, 0, Size);
  return pages_.Address() + Start;
}

}  // namespace peim::emu
