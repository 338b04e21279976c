// Length of an ASCII text, read no further than a limit: the engine's format
// limit for formats, the precision for field texts.
#ifndef PEIM_PRINT_BOUNDED_ASCII_LENGTH_H_
#define PEIM_PRINT_BOUNDED_ASCII_LENGTH_H_

#include "../include/efi_types.h"
#include "byte_blocks.h"
#include "format.h"

// 0 for null or empty; the character count when it is at most 1,000,000;
// otherwise 1,000,001. Reads at most 1,000,001 characters (in aligned blocks:
// the bytes around them in the same 8-byte block may be read as well).
UINTN BoundedAsciiLength(const CHAR8* String);

// The character count of String (not null), or Limit when that is smaller;
// reads no character past the first Limit, but in aligned blocks as above.
// With PlainPrefix, also stores there the count of the leading characters in
// front of the first one that may end a plain run of a format (RunEnds); it is
// left as it was when none lies within Limit. The scan loop copies those
// characters untested.
UINTN AsciiLengthUpTo(const CHAR8* String, UINTN Limit, UINTN* PlainPrefix = nullptr);

// The most characters of a format ever read: the limit and one more to tell
// "longer".
constexpr UINTN kFormatReadLimit = kFormatMaxFormatLength + 1;

// BoundedAsciiLength(Format), and the plain prefix of the format as above, in
// one pass over its blocks; the prefix is 0 for a null format and, without the
// run-end test, for a format that starts with a directive.
inline UINTN MeasureFormat(const CHAR8* Format, UINTN& PlainPrefix) {
  PlainPrefix = 0;
  if (Format == nullptr) return 0;
  return AsciiLengthUpTo(Format, kFormatReadLimit, *Format == kDirectiveStart ? nullptr : &PlainPrefix);
}

#endif  // PEIM_PRINT_BOUNDED_ASCII_LENGTH_H_
