// Reads the flags, width and precision of a directive up to its conversion.
#ifndef PEIM_PRINT_DIRECTIVE_PARSER_H_
#define PEIM_PRINT_DIRECTIVE_PARSER_H_

#include "../include/efi_types.h"
#include "format_arguments.h"
#include "format_directive.h"

// Conversion letters, the commonest character after a "%", lie above every
// flag, digit and "*" but the size letters.
inline bool IsConversionCharacter(CHAR8 Character) { return Character > '9' && Character != 'l' && Character != 'L'; }

// Format points at the "%". Sets the flags, Width and Precision of Directive,
// taking a slot for each "*". Returns the position of the conversion
// character, which is the terminating zero when the format ends first.
const CHAR8* ParseDirective(const CHAR8* Format, FormatArguments& Arguments, FormatDirective& Directive);

#endif  // PEIM_PRINT_DIRECTIVE_PARSER_H_
