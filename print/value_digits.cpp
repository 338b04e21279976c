// Digit text of an integer. Each quotient comes without a divide instruction:
// by a shift for radix 16, and for radix 10 by the high half of a 64-by-64-bit
// product with the reciprocal of 10, exact for every 64-bit value; the digit is
// what the quotient leaves. The remainder is the one DivideU64ByU32 gives.
#include "value_digits.h"

#include "fast_paths.h"

namespace {

constexpr UINT32 kHexDigitBits = 4;
constexpr UINT64 kHexDigitMask = 0xF;
// ceil(2^67 / 10): (Value * kTenthReciprocal) >> 67 is Value / 10 for every 64-bit Value.
constexpr UINT64 kTenthReciprocal = 0xCCCCCCCCCCCCCCCDULL;
constexpr UINT32 kTenthShift = 67 - 64;
constexpr UINT32 kHighHalfShift = 64;

inline UINT64 Quotient(UINT64 Value, UINT32 Radix) {
  if (Radix == kHexRadix) return Value >> kHexDigitBits;
  const unsigned __int128 Product = static_cast<unsigned __int128>(Value) * kTenthReciprocal;
  return static_cast<UINT64>(Product >> kHighHalfShift) >> kTenthShift;
}

}  // namespace

CHAR8* ValueToDigits(CHAR8* Digits, UINT64 Value, UINT32 Radix) {
  Digits[0] = 0;
  CHAR8* Last = Digits;
  if (kHostSpeedPaths && Radix == kHexRadix) {
    // Shifts alone, without the product on the chain from digit to digit.
    do {
      *++Last = kDigitCharacters[Value & kHexDigitMask];
      Value >>= kHexDigitBits;
    } while (Value != 0);
    return Last;
  }
  do {
    const UINT64 Next = Quotient(Value, Radix);
    *++Last = kDigitCharacters[Value - Next * Radix];
    Value = Next;
  } while (Value != 0);
  return Last;
}
