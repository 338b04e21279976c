// The module's text renderer: a bounded format engine over 8-bit characters.
// Every argument is one 64-bit slot of the va_list.
#ifndef PEIM_PRINT_FORMAT_H_
#define PEIM_PRINT_FORMAT_H_

#include <stdarg.h>

#include "../include/efi_types.h"

constexpr UINTN kFormatMaxBufferSize = 1000000;
constexpr UINTN kFormatMaxFormatLength = 1000000;

// Renders Format with Arguments into Buffer (BufferSize bytes, terminator
// included). Returns the number of characters written before the terminator.
UINTN FormatAsciiToBufferV(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, va_list Arguments);

// As FormatAsciiToBufferV, with the arguments given directly.
UINTN FormatAsciiToBuffer(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...);

#endif  // PEIM_PRINT_FORMAT_H_
