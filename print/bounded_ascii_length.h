// Length of an ASCII text, read no further than the engine's format limit.
#ifndef PEIM_PRINT_BOUNDED_ASCII_LENGTH_H_
#define PEIM_PRINT_BOUNDED_ASCII_LENGTH_H_

#include "../include/efi_types.h"

// 0 for null or empty; the character count when it is at most 1,000,000;
// otherwise 1,000,001. Reads at most 1,000,001 characters.
UINTN BoundedAsciiLength(const CHAR8* String);

#endif  // PEIM_PRINT_BOUNDED_ASCII_LENGTH_H_
