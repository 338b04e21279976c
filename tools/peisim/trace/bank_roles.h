// What each byte of the extended CMOS bank's upper half (0x80-0xFF) holds for
// the boot trace: its role, the slot it belongs to and a one-line meaning.
#ifndef PEIM_TOOLS_PEISIM_BANK_ROLES_H_
#define PEIM_TOOLS_PEISIM_BANK_ROLES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace peim::peisim {

enum class BankRole : uint8_t { Flag, Count, SlotGuid, Checksum, Extra, Time, Scratch, Unused };

constexpr size_t kBankRoleCount = 8;
constexpr size_t kUpperBankFirst = 0x80;
constexpr size_t kUpperBankBytes = 0x80;

struct BankByteRole {
  BankRole Role = BankRole::Unused;
  int Slot = -1;      // 0-3 for slot bytes, else -1
  int Position = -1;  // the slot position 0-8, else -1
};

// The role of bank index Index (0x80-0xFF; any other index is Unused).
BankByteRole RoleOf(size_t Index);

// "flag", "count", "slot-guid", "checksum", "extra", "time", "scratch", "unused".
const char* BankRoleName(BankRole Role);
// "history-initialised flag", "slot 1 GUID byte 2", "slot 0 month", ...
std::string BankByteMeaning(size_t Index);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_BANK_ROLES_H_
