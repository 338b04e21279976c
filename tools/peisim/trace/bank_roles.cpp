/*
 * Maps an offset in the CMOS bank to the part it plays in the boot trace, and turns that into a
 * short name or a readable sentence. The layout comes from the index tables of the trace code, so
 * the lookup searches those tables rather than computing positions. The name and meaning tables
 * here are indexed by role and by slot position, and must keep the same order as those.
 */
#include "tools/peisim/trace/bank_roles.h"

#include "trace/trace_cmos.h"

namespace peim::peisim {
namespace {

// Indexed by the BankRole value. A role added without a name would leave a null pointer here, and
// callers build strings from it.
constexpr const char* kRoleNames[kBankRoleCount] = {"flag",  "count", "slot-guid", "checksum",
                                                    "extra", "time",  "scratch",   "unused"};

constexpr const char* kPositionMeanings[kTraceSlotPositions] = {"GUID byte 0",
                                                                "GUID byte 1",
                                                                "GUID byte 2",
                                                                "GUID byte 3",
                                                                "checksum of the GUID's 16 bytes",
                                                                "extra byte",
                                                                "month",
                                                                "day and high hour bits",
                                                                "low hour bits and minute"};

BankRole PositionRole(size_t Position) {
  if (Position < kSlotChecksum) return BankRole::SlotGuid;
  if (Position == kSlotChecksum) return BankRole::Checksum;
  if (Position == kSlotExtraByte) return BankRole::Extra;
  return BankRole::Time;
}

}  // namespace

// The first match wins, in the order flag, count, slots, scratch. Slot and position are -1 for
// flag, count and scratch bytes.
BankByteRole RoleOf(size_t Index) {
  if (Index == kTraceFlagIndex) return {BankRole::Flag, -1, -1};
  if (Index == kTraceCountIndex) return {BankRole::Count, -1, -1};
  for (size_t S = 0; S < kTraceSlotCount; ++S) {
    for (size_t P = 0; P < kTraceSlotPositions; ++P) {
      if (kTraceSlotIndex[S][P] == Index) return {PositionRole(P), static_cast<int>(S), static_cast<int>(P)};
    }
  }
  for (UINT8 Scratch : kTraceScratchIndex) {
    if (Scratch == Index) return {BankRole::Scratch, -1, -1};
  }
  return {};
}

const char* BankRoleName(BankRole Role) { return kRoleNames[static_cast<size_t>(Role)]; }

std::string BankByteMeaning(size_t Index) {
  BankByteRole Byte = RoleOf(Index);
  switch (Byte.Role) {
    case BankRole::Flag:
      return "history-initialised flag (0: not initialised)";
    case BankRole::Count:
      return "history count: history slots in use";
    case BankRole::Scratch:
      return "scratch area (cleared after every entry)";
    case BankRole::Unused:
      return "not used by the boot trace";
    // Only the slot roles may get here, because they alone carry a valid slot and position; a new
    // role without its own case would index the table with -1. Slot 0, position 6 gives "slot 0
    // (current entry) month".
    default:
      return "slot " + std::to_string(Byte.Slot) + (Byte.Slot == 0 ? " (current entry) " : " (history) ") +
             kPositionMeanings[Byte.Position];
  }
}

}  // namespace peim::peisim
