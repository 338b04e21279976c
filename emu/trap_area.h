// The trap area: executable guest memory whose addresses stand for host
// functions. Every function pointer that the platform hands the image leads
// to one of these addresses; reaching it runs the host handler instead.
#ifndef PEIM_EMU_TRAP_AREA_H_
#define PEIM_EMU_TRAP_AREA_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_pages.h"

namespace peim::emu {

constexpr size_t kTrapSlotSize = 8;
constexpr size_t kDefaultTrapSlots = 1024;
// INT3: what a trap slot holds, should execution ever run into one.
constexpr uint8_t kTrapFill = 0xCC;

class TrapArea {
 public:
  using Handler = std::function<void()>;

  explicit TrapArea(size_t Slots = kDefaultTrapSlots);

  // A new trap address that runs Handler; aborts when the area is full.
  uint64_t Add(std::string Name, Handler Serve);
  // The trap at exactly Address, or null.
  const std::string* NameAt(uint64_t Address) const;
  // Runs the handler of the trap at Address; false when Address is none.
  bool Serve(uint64_t Address) const;

  HostPages& Pages() { return pages_; }
  uint64_t Base() const { return pages_.Address(); }
  size_t Size() const { return pages_.Size(); }

 private:
  struct Slot {
    std::string Name;
    Handler Serve;
  };
  const Slot* SlotAt(uint64_t Address) const;

  HostPages pages_;
  std::vector<Slot> slots_;
};

// Guest-readable tables built by the host (services table, PPI mirrors,
// descriptors, GUIDs): a bump allocator over pages the image cannot write.
class TableArena {
 public:
  explicit TableArena(size_t Size);

  // Size zeroed bytes aligned to Alignment; aborts when the arena is full.
  uint64_t Allocate(size_t Size, size_t Alignment = sizeof(uint64_t));
  template <typename T>
  T* At(uint64_t Address) {
    return reinterpret_cast<T*>(pages_.Data() + (Address - pages_.Address()));
  }
  void Put64(uint64_t Address, uint64_t Value) { *At<uint64_t>(Address) = Value; }

  HostPages& Pages() { return pages_; }

 private:
  HostPages pages_;
  size_t used_ = 0;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_TRAP_AREA_H_
