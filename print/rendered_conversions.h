// The conversions g, t and r, whose text is written into the engine's value
// buffer (at most 36 characters and the terminator).
#ifndef PEIM_PRINT_RENDERED_CONVERSIONS_H_
#define PEIM_PRINT_RENDERED_CONVERSIONS_H_

#include "../include/efi_types.h"
#include "format_arguments.h"
#include "format_directive.h"

// "g": an EFI_GUID pointer, shown in registry form; null shows its marker.
void ConvertGuid(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer);

// "t": an EFI_TIME pointer, shown as month/day/year and hour:minute.
void ConvertTime(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer);

// "r": an EFI_STATUS, shown by its table name or as 8 hexadecimal digits.
void ConvertStatus(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer);

#endif  // PEIM_PRINT_RENDERED_CONVERSIONS_H_
