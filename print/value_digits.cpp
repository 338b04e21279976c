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

constexpr UINT64 kPairBase = 100;

// "00" to "99": the two digits of every value below 100, tens first.
struct DigitPairs {
  CHAR8 Text[2 * kPairBase];
};
consteval DigitPairs MakeDigitPairs() {
  DigitPairs Pairs{};
  for (UINTN Value = 0; Value < kPairBase; ++Value) {
    Pairs.Text[2 * Value] = kDigitCharacters[Value / kDecimalRadix];
    Pairs.Text[2 * Value + 1] = kDigitCharacters[Value % kDecimalRadix];
  }
  return Pairs;
}
[[maybe_unused]] constexpr DigitPairs kDigitPairs = MakeDigitPairs();

// Decimal digits two at a time, least significant first, for the host builds.
CHAR8* WriteDecimalPairs(CHAR8* Last, UINT64 Value) {
  for (; Value >= kPairBase; Value /= kPairBase) {
    const CHAR8* Pair = kDigitPairs.Text + 2 * (Value % kPairBase);
    *++Last = Pair[1];
    *++Last = Pair[0];
  }
  const CHAR8* Pair = kDigitPairs.Text + 2 * Value;
  *++Last = Pair[1];
  if (Value >= kDecimalRadix) *++Last = Pair[0];
  return Last;
}

inline UINT64 Quotient(UINT64 Value, UINT32 Radix) {
  if (Radix == kHexRadix) return Value >> kHexDigitBits;
  const unsigned __int128 Product = static_cast<unsigned __int128>(Value) * kTenthReciprocal;
  return static_cast<UINT64>(Product >> kHighHalfShift) >> kTenthShift;
}

}  // namespace

CHAR8* ValueToDigits(CHAR8* Digits, UINT64 Value, UINT32 Radix) {
  Digits[0] = 0;
  CHAR8* Last = Digits;
  if (kFastPaths && Radix == kHexRadix) {
    // Shifts alone, without the product on the chain from digit to digit.
    do {
      *++Last = kDigitCharacters[Value & kHexDigitMask];
      Value >>= kHexDigitBits;
    } while (Value != 0);
    return Last;
  }
  if (kHostSpeedPaths) return WriteDecimalPairs(Last, Value);
  do {
    const UINT64 Next = Quotient(Value, Radix);
    *++Last = kDigitCharacters[Value - Next * Radix];
    Value = Next;
  } while (Value != 0);
  return Last;
}
