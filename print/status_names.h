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

// The table name of Status, or null when neither table names it.
const CHAR8* StatusName(EFI_STATUS Status);

#endif  // PEIM_PRINT_STATUS_NAMES_H_
