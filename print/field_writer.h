// Writes one field (literal character, line end or directive) with its width,
// precision, fill, prefix and group separators.
#ifndef PEIM_PRINT_FIELD_WRITER_H_
#define PEIM_PRINT_FIELD_WRITER_H_

#include "../include/efi_types.h"
#include "format_directive.h"

// Measures a UCS-2 field text (the count of an ASCII or digit text is set
// already), then writes padding, fill, prefix, text and trailing padding at
// Cursor, never at or beyond End. Returns the advanced cursor.
CHAR8* WriteField(CHAR8* Cursor, const CHAR8* End, FormatDirective& Directive);

#endif  // PEIM_PRINT_FIELD_WRITER_H_
