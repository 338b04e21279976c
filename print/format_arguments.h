// The argument list of one render. Every argument occupies one 64-bit slot.
#ifndef PEIM_PRINT_FORMAT_ARGUMENTS_H_
#define PEIM_PRINT_FORMAT_ARGUMENTS_H_

#include <stdarg.h>

#include "../include/efi_types.h"

// Wraps the engine's own copy of the caller's list, so that the routines of the
// engine can share it by reference.
struct FormatArguments {
  va_list List;
};

// Takes the next slot whole: integers, widths, characters, status codes.
inline UINT64 NextSlot(FormatArguments& Arguments) { return va_arg(Arguments.List, UINT64); }

// Takes the next slot as a pointer: strings, GUIDs, time records.
inline const void* NextPointer(FormatArguments& Arguments) { return va_arg(Arguments.List, const void*); }

#endif  // PEIM_PRINT_FORMAT_ARGUMENTS_H_
