// Digit text of an integer, built by repeated division.
#include "value_digits.h"

#include "fast_paths.h"

namespace {

// Inlined with a constant radix, the division becomes a multiply or a shift.
__attribute__((always_inline)) inline CHAR8* WriteDigits(CHAR8* Digits, UINT64 Value, UINT32 Radix) {
  CHAR8* Last = Digits;
  do {
    UINT32 Remainder = 0;
    Value = DivideU64ByU32(Value, Radix, &Remainder);
    *++Last = kDigitCharacters[Remainder];
  } while (Value != 0);
  return Last;
}

}  // namespace

CHAR8* ValueToDigits(CHAR8* Digits, UINT64 Value, UINT32 Radix) {
  Digits[0] = 0;
  if constexpr (kFastPaths) {
    if (Radix == kDecimalRadix) return WriteDigits(Digits, Value, kDecimalRadix);
    if (Radix == kHexRadix) return WriteDigits(Digits, Value, kHexRadix);
  }
  return WriteDigits(Digits, Value, Radix);
}
