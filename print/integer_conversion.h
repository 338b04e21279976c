// The integer conversions d, u, x, X and p: digit text, sign prefix, grouping.
#ifndef PEIM_PRINT_INTEGER_CONVERSION_H_
#define PEIM_PRINT_INTEGER_CONVERSION_H_

#include "../include/efi_types.h"
#include "format_arguments.h"
#include "format_directive.h"

// Takes one slot and sets Directive up as a number field whose digit text lies
// in ValueBuffer (kValueBufferSize bytes).
void ConvertInteger(CHAR8 Conversion, FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer);

#endif  // PEIM_PRINT_INTEGER_CONVERSION_H_
