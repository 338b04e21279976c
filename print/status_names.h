// The names of the standard status codes, as constant tables of fixed slots.
#ifndef PEIM_PRINT_STATUS_NAMES_H_
#define PEIM_PRINT_STATUS_NAMES_H_

#include "../include/efi_types.h"

constexpr UINTN kWarningStatusNameCount = 8;  // statuses 0 to 7
constexpr UINTN kWarningStatusNameSlot = 25;  // 24 characters and the terminator
constexpr UINTN kErrorStatusNameCount = 35;   // error indexes 1 to 35
constexpr UINTN kErrorStatusNameSlot = 21;    // 20 characters and the terminator

// Indexed by the status value.
extern const CHAR8 WarningStatusNames[kWarningStatusNameCount][kWarningStatusNameSlot];

// Entry I - 1 names error index I, the status I with bit 63 set.
extern const CHAR8 ErrorStatusNames[kErrorStatusNameCount][kErrorStatusNameSlot];

// The table name of Status, or null when neither table names it. Inline: the
// status conversion then calls nothing before writing its text.
[[gnu::always_inline]] inline const CHAR8* StatusName(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) return Status < kWarningStatusNameCount ? WarningStatusNames[Status] : nullptr;
  const UINT64 Index = Status & ~kEfiErrorBit;
  if (Index >= 1 && Index <= kErrorStatusNameCount) return ErrorStatusNames[Index - 1];
  return nullptr;
}

#endif  // PEIM_PRINT_STATUS_NAMES_H_
