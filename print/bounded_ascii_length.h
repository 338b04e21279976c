// Length of an ASCII text, read no further than a limit: the engine's format
// limit for formats, the precision for field texts.
#ifndef PEIM_PRINT_BOUNDED_ASCII_LENGTH_H_
#define PEIM_PRINT_BOUNDED_ASCII_LENGTH_H_

#include "../include/efi_types.h"

// 0 for null or empty; the character count when it is at most 1,000,000;
// otherwise 1,000,001. Reads at most 1,000,001 characters (in aligned blocks:
// the bytes around them in the same 8-byte block may be read as well).
UINTN BoundedAsciiLength(const CHAR8* String);

// The character count of String (not null), or Limit when that is smaller;
// reads no character past the first Limit, but in aligned blocks as above.
UINTN AsciiLengthUpTo(const CHAR8* String, UINTN Limit);

#endif  // PEIM_PRINT_BOUNDED_ASCII_LENGTH_H_
