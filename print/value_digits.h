// Integer to digit text: the digits least significant first behind a zero byte.
#ifndef PEIM_PRINT_VALUE_DIGITS_H_
#define PEIM_PRINT_VALUE_DIGITS_H_

#include "../include/efi_types.h"

constexpr UINT32 kDecimalRadix = 10;
constexpr UINT32 kHexRadix = 16;
// A hexadecimal digit is 4 bits of the value.
constexpr UINT32 kHexDigitBits = 4;
constexpr UINT64 kHexDigitMask = kHexRadix - 1;

// Digit characters by value; hexadecimal digits are upper case. Packed among
// the image's constants, not padded to 16 as large arrays are.
alignas(1) inline constexpr CHAR8 kDigitCharacters[] = "0123456789ABCDEF";

// Unsigned 64-by-32-bit division; stores the remainder when Remainder is given.
constexpr UINT64 DivideU64ByU32(UINT64 Dividend, UINT32 Divisor, UINT32* Remainder) {
  if (Remainder != nullptr) *Remainder = static_cast<UINT32>(Dividend % Divisor);
  return Dividend / Divisor;
}

// Writes 0 at Digits[0], then the digits of Value in Radix (10 or 16 only, upper
// case) from Digits[1] on, least significant first; 0 gives the digit "0".
// Returns the position of the last digit, so the digit count is that minus Digits.
CHAR8* ValueToDigits(CHAR8* Digits, UINT64 Value, UINT32 Radix);

#endif  // PEIM_PRINT_VALUE_DIGITS_H_
