// Chooses what a directive's conversion character renders.
#ifndef PEIM_PRINT_CONVERSION_DISPATCH_H_
#define PEIM_PRINT_CONVERSION_DISPATCH_H_

#include "../include/efi_types.h"
#include "format_arguments.h"
#include "format_directive.h"

// Conversion points at the conversion character (or the format's terminating
// zero). Sets the field text of Directive, taking the slots the conversion
// needs. Returns the position of the last format character the directive
// consumed; the scan loop moves on from there.
const CHAR8* DispatchConversion(const CHAR8* Conversion, FormatDirective& Directive, FormatArguments& Arguments,
                                CHAR8* ValueBuffer);

#endif  // PEIM_PRINT_CONVERSION_DISPATCH_H_
