// Digit text of an integer. Each quotient comes without a divide instruction:
// by a shift for radix 16, and for radix 10 by the high half of a 64-by-64-bit
// product with a reciprocal, exact for every 64-bit value: of 100 for the
// speed paths (two digits per quotient), of 10 for the plain loops; the digits
// are what the quotient leaves. The remainder is the one DivideU64ByU32 gives.
// The host builds take paths of their own, by constant divisors that the
// compiler turns into products.
#include "value_digits.h"

#include "byte_blocks.h"
#include "fast_paths.h"

namespace {

// ceil(2^67 / 10): (Value * kTenthReciprocal) >> 67 is Value / 10 for every 64-bit Value.
constexpr UINT64 kTenthReciprocal = 0xCCCCCCCCCCCCCCCDULL;
constexpr UINT32 kTenthShift = 67 - 64;
constexpr UINT32 kHighHalfShift = 64;

constexpr UINT32 kPairBase = 100;

// "00" to "99": the two digits of every value below 100.
struct DigitPairs {
  CHAR8 Text[2 * kPairBase];
};

// The host builds' digits. Decimal: chunks of eight digits split off by one
// quotient each, every chunk then written by 32-bit steps off that chain, two
// digits per store; hexadecimal: eight digits at once, each nibble spread into
// a byte of its own and turned into its character without a table.
constexpr UINT64 kChunkBase = 100000000;  // 10^8: eight digits
constexpr UINT32 kHalfChunkBase = 10000;
constexpr UINTN kChunkDigits = 8;

// "00" to "99" units digit first: each pair as the two bytes written least
// significant first.
consteval DigitPairs MakeReversedDigitPairs() {
  DigitPairs Pairs{};
  for (UINTN Value = 0; Value < kPairBase; ++Value) {
    Pairs.Text[2 * Value] = kDigitCharacters[Value % kDecimalRadix];
    Pairs.Text[2 * Value + 1] = kDigitCharacters[Value / kDecimalRadix];
  }
  return Pairs;
}
[[maybe_unused]] constexpr DigitPairs kReversedDigitPairs = MakeReversedDigitPairs();

inline void WriteReversedPair(CHAR8* At, UINT32 Pair) { __builtin_memcpy(At, kReversedDigitPairs.Text + 2 * Pair, 2); }

// The eight digits of Chunk (below 10^8, leading zeros included) at At, least
// significant first.
inline void WriteEightDigits(CHAR8* At, UINT32 Chunk) {
  const UINT32 High = Chunk / kHalfChunkBase;
  const UINT32 Low = Chunk - High * kHalfChunkBase;
  const UINT32 HighTop = High / kPairBase;
  const UINT32 LowTop = Low / kPairBase;
  WriteReversedPair(At, Low - LowTop * kPairBase);
  WriteReversedPair(At + 2, LowTop);
  WriteReversedPair(At + 4, High - HighTop * kPairBase);
  WriteReversedPair(At + 6, HighTop);
}

CHAR8* WriteDecimalChunks(CHAR8* Last, UINT64 Value) {
  for (; Value >= kChunkBase; Value /= kChunkBase, Last += kChunkDigits) {
    WriteEightDigits(Last + 1, static_cast<UINT32>(Value % kChunkBase));
  }
  UINT32 Rest = static_cast<UINT32>(Value);
  for (; Rest >= kPairBase; Rest /= kPairBase, Last += 2) WriteReversedPair(Last + 1, Rest % kPairBase);
  WriteReversedPair(Last + 1, Rest);
  return Rest >= kDecimalRadix ? Last + 2 : Last + 1;
}

constexpr UINT64 kLowNibbleOfEveryByte = 0x0F0F0F0F0F0F0F0FULL;
// A nibble above 9 carries into bit 4 of its byte once 6 is added.
constexpr UINT64 kEveryByteSix = 0x0606060606060606ULL;
constexpr UINT64 kEveryByteBit4 = 0x1010101010101010ULL;
constexpr UINT64 kEveryByteZeroDigit = 0x3030303030303030ULL;
constexpr UINT64 kLetterAfterNine = 'A' - '9' - 1;
constexpr UINTN kHexDigitsPerHalf = 8;
constexpr UINT32 kBitsPerValue = 64;

// The eight hexadecimal digits of Half, least significant first, one per byte
// of the result (in memory order).
constexpr UINT64 HexDigitsOf(UINT32 Half) {
  UINT64 Bytes = Half;
  Bytes = (Bytes | Bytes << 16) & kLowHalfOfEveryWord;
  Bytes = (Bytes | Bytes << 8) & kLowByteOfEveryUnit;
  Bytes = (Bytes | Bytes << kHexDigitBits) & kLowNibbleOfEveryByte;
  const UINT64 Letters = ((Bytes + kEveryByteSix) & kEveryByteBit4) >> kHexDigitBits;
  return Bytes + kEveryByteZeroDigit + Letters * kLetterAfterNine;
}
static_assert(HexDigitsOf(0x89ABCDEFU) == 0x3839414243444546ULL, "hex digits least significant first");

// Values of up to four hexadecimal digits take the shift loop: fewer steps
// than the spreading.
constexpr UINT64 kShortHexValue = 0xFFFF;

CHAR8* WriteHexHalves(CHAR8* Last, UINT64 Value) {
  const UINTN Bits = kBitsPerValue - static_cast<UINTN>(__builtin_clzll(Value | 1));
  const UINTN Count = (Bits + kHexDigitBits - 1) / kHexDigitBits;
  const UINT64 Low = HexDigitsOf(static_cast<UINT32>(Value));
  __builtin_memcpy(Last + 1, &Low, sizeof(Low));
  if (Count > kHexDigitsPerHalf) {
    const UINT64 High = HexDigitsOf(static_cast<UINT32>(Value >> 32));
    __builtin_memcpy(Last + 1 + kHexDigitsPerHalf, &High, sizeof(High));
  }
  return Last + Count;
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
  if (kHostSpeedPaths && Radix != kHexRadix) return WriteDecimalChunks(Last, Value);
  if (kHostSpeedPaths && Value > kShortHexValue) return WriteHexHalves(Last, Value);
  if (kFastPaths && Radix == kHexRadix) {
    // Shifts alone, without the product on the chain from digit to digit.
    do {
      *++Last = kDigitCharacters[Value & kHexDigitMask];
      Value >>= kHexDigitBits;
    } while (Value != 0);
    return Last;
  }
  if (kFastPaths) return WriteDecimalByPairs(Last, Value);
  do {
    const UINT64 Next = Quotient(Value, Radix);
    *++Last = kDigitCharacters[Value - Next * Radix];
    Value = Next;
  } while (Value != 0);
  return Last;
}
