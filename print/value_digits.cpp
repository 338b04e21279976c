// Digit text of an integer. Each quotient comes without a divide instruction:
// by a shift for radix 16, and for radix 10 by the high half of a 64-by-64-bit
// product with a reciprocal, exact for every 64-bit value: of 100 for the
// speed paths (two digits per quotient), of 10 for the plain loops; the digits
// are what the quotient leaves. The remainder is the one DivideU64ByU32 gives.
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

// Value / 100 for every 64-bit Value: the high half of the product of Value / 4
// with ceil(2^68 / 100), shifted right by 2 more (the sequence compilers emit
// for this division).
constexpr UINT64 kHundredthReciprocal = 0x28F5C28F5C28F5C3ULL;  // ceil(2^68 / 100)
constexpr UINT32 kHundredthPreShift = 2;
constexpr UINT32 kHundredthShift = 2;
// (Pair * 103) >> 10 is Pair / 10 for every Pair below 100.
constexpr UINT32 kPairTenthFactor = 103;
constexpr UINT32 kPairTenthShift = 10;

inline UINT64 QuotientByHundred(UINT64 Value) {
  const unsigned __int128 Product = static_cast<unsigned __int128>(Value >> kHundredthPreShift) * kHundredthReciprocal;
  return static_cast<UINT64>(Product >> kHighHalfShift) >> kHundredthShift;
}

// Decimal digits two per quotient, least significant first: the chain from
// one quotient to the next has one product for two digits, and each pair is
// split by a small product off that chain.
CHAR8* WriteDecimalByPairs(CHAR8* Last, UINT64 Value) {
  do {
    const UINT64 Next = QuotientByHundred(Value);
    const UINT32 Pair = static_cast<UINT32>(Value - Next * kPairBase);
    const UINT32 Tens = (Pair * kPairTenthFactor) >> kPairTenthShift;
    *++Last = static_cast<CHAR8>('0' + (Pair - Tens * kDecimalRadix));
    if (Value < kDecimalRadix) break;  // the most significant digit, alone in its pair
    *++Last = static_cast<CHAR8>('0' + Tens);
    Value = Next;
  } while (Value != 0);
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
  if (kFastPaths) return WriteDecimalByPairs(Last, Value);
  do {
    const UINT64 Next = Quotient(Value, Radix);
    *++Last = kDigitCharacters[Value - Next * Radix];
    Value = Next;
  } while (Value != 0);
  return Last;
}
