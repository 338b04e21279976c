// The text conversions a, s/S and c: they choose the field text and its kind.
#ifndef PEIM_PRINT_STRING_CONVERSIONS_H_
#define PEIM_PRINT_STRING_CONVERSIONS_H_

#include "../include/efi_types.h"
#include "format_arguments.h"
#include "format_directive.h"

// "a": an ASCII text pointer; null shows the null-string marker.
void ConvertAsciiString(FormatDirective& Directive, FormatArguments& Arguments);

// "s", "S": a UCS-2 text pointer; null shows the (ASCII) null-string marker.
void ConvertUcs2String(FormatDirective& Directive, FormatArguments& Arguments);

// "c": the low 16 bits of the slot as one UCS-2 character, kept in ValueBuffer.
void ConvertCharacter(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer);

#endif  // PEIM_PRINT_STRING_CONVERSIONS_H_
