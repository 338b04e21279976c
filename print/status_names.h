// The names of the standard status codes, as constant tables: each table's
// names packed one behind the other, each with its terminator, and the offset
// of every name, so that a name costs its characters and two bytes.
#ifndef PEIM_PRINT_STATUS_NAMES_H_
#define PEIM_PRINT_STATUS_NAMES_H_

#include "../include/efi_types.h"

constexpr UINTN kWarningStatusNameCount = 8;  // statuses 0 to 7
constexpr UINTN kErrorStatusNameCount = 35;   // error indexes 1 to 35

// Count names in Size characters, terminators included; Table[I] is name I.
template <UINTN Count, UINTN Size>
struct PackedNameTable {
  CHAR8 Text[Size];
  UINT16 Offsets[Count];
  constexpr const CHAR8* operator[](UINTN Index) const { return Text + Offsets[Index]; }
};

// The characters of Names, terminators included.
template <UINTN Count>
constexpr UINTN PackedSize(const CHAR8* const (&Names)[Count]) {
  UINTN Size = 0;
  for (const CHAR8* Name : Names) {
    for (; *Name != 0; ++Name) ++Size;
    ++Size;
  }
  return Size;
}

template <UINTN Size, UINTN Count>
consteval PackedNameTable<Count, Size> PackNames(const CHAR8* const (&Names)[Count]) {
  PackedNameTable<Count, Size> Table{};
  UINTN At = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    Table.Offsets[Index] = static_cast<UINT16>(At);
    for (const CHAR8* Character = Names[Index]; *Character != 0; ++Character) Table.Text[At++] = *Character;
    Table.Text[At++] = 0;
  }
  return Table;
}

inline constexpr const CHAR8* kWarningStatusNameList[kWarningStatusNameCount] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Warning File System",
    "Warning Reset Required",
};

inline constexpr const CHAR8* kErrorStatusNameList[kErrorStatusNameCount] = {
    "Load Error",           "Invalid Parameter",  "Unsupported",
    "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
    "Device Error",         "Write Protected",    "Out of Resources",
    "Volume Corrupt",       "Volume Full",        "No Media",
    "Media changed",        "Not Found",          "Access Denied",
    "No Response",          "No mapping",         "Time out",
    "Not started",          "Already started",    "Aborted",
    "ICMP Error",           "TFTP Error",         "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error",
    "End of Media",         "Reserved (29)",      "Reserved (30)",
    "End of File",          "Invalid Language",   "Compromised Data",
    "IP Address Conflict",  "HTTP Error",
};

// Indexed by the status value.
inline constexpr auto WarningStatusNames = PackNames<PackedSize(kWarningStatusNameList)>(kWarningStatusNameList);

// Entry I - 1 names error index I, the status I with bit 63 set.
inline constexpr auto ErrorStatusNames = PackNames<PackedSize(kErrorStatusNameList)>(kErrorStatusNameList);

// The table name of Status, or null when neither table names it. Inline: the
// status conversion then calls nothing before writing its text.
[[gnu::always_inline]] inline const CHAR8* StatusName(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) return Status < kWarningStatusNameCount ? WarningStatusNames[Status] : nullptr;
  const UINT64 Index = Status & ~kEfiErrorBit;
  if (Index >= 1 && Index <= kErrorStatusNameCount) return ErrorStatusNames[Index - 1];
  return nullptr;
}

#endif  // PEIM_PRINT_STATUS_NAMES_H_
