// The module's one reporting call: renders a message and feeds the boot-trace
// recorder. It displays nothing.
#ifndef PEIM_INCLUDE_DEBUG_PRINT_H_
#define PEIM_INCLUDE_DEBUG_PRINT_H_

#include "efi_types.h"

constexpr UINTN DEBUG_INFO = 0x00000040;
constexpr UINTN DEBUG_ERROR = 0x80000000;

// Returns TRUE for a NULL format or when an entry trace was recorded.
BOOLEAN DebugPrint(UINTN Level, const CHAR8* Format, ...);

#endif  // PEIM_INCLUDE_DEBUG_PRINT_H_
