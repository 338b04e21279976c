// The engine's own routines where their contract reaches beyond what a render
// shows: the read bound of BoundedAsciiLength, and digit text of the extremes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/bounded_ascii_length.h"
#include "print/output_chars.h"
#include "print/value_digits.h"

namespace {

constexpr UINTN kLimit = 1000000;

TEST(BoundedAsciiLength, CountsUpToTheLimit) {
  EXPECT_EQ(BoundedAsciiLength(nullptr), 0u);
  EXPECT_EQ(BoundedAsciiLength(""), 0u);
  EXPECT_EQ(BoundedAsciiLength("abc"), 3u);
  const std::string AtLimit(kLimit, 'x');
  EXPECT_EQ(BoundedAsciiLength(AtLimit.c_str()), kLimit);
}

TEST(BoundedAsciiLength, ReadsNoMoreThanLimitPlusOneCharacters) {
  // No terminator anywhere: a read past the vector is caught by the sanitizer build.
  const std::vector<CHAR8> Unterminated(kLimit + 1, 'x');
  EXPECT_EQ(BoundedAsciiLength(Unterminated.data()), kLimit + 1);
}

TEST(ValueToDigits, LeastSignificantFirstBehindAZeroByte) {
  CHAR8 Digits[38];
  CHAR8* Last = ValueToDigits(Digits, 0, kDecimalRadix);
  EXPECT_EQ(Last - Digits, 1);
  EXPECT_EQ(Digits[0], 0);
  EXPECT_EQ(Digits[1], '0');

  Last = ValueToDigits(Digits, UINT64_MAX, kDecimalRadix);
  EXPECT_EQ(std::string(Digits + 1, Last + 1), "51615590737044764481");
  Last = ValueToDigits(Digits, 0xFEDCBA9876543210ULL, kHexRadix);
  EXPECT_EQ(std::string(Digits + 1, Last + 1), "0123456789ABCDEF");
}

TEST(DivideU64ByU32, QuotientAndOptionalRemainder) {
  UINT32 Remainder = 0;
  EXPECT_EQ(DivideU64ByU32(UINT64_MAX, 0xFFFFFFFFu, &Remainder), 0x100000001ULL);
  EXPECT_EQ(Remainder, 0u);
  EXPECT_EQ(DivideU64ByU32(0x123456789ABCDEFULL, 1000, &Remainder), 81985529216486ULL);
  EXPECT_EQ(Remainder, 895u);
  EXPECT_EQ(DivideU64ByU32(100, 7, nullptr), 14u);
}

TEST(FillOutputChars, StopsAtTheEndAndIgnoresNonPositiveCounts) {
  CHAR8 Buffer[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
  CHAR8* Cursor = FillOutputChars(Buffer, Buffer + 4, -3, 'x');
  EXPECT_EQ(Cursor, Buffer);
  Cursor = FillOutputChars(Buffer, Buffer + 4, 0x7FFFFFFFFFFFFFFFLL, 0x1241);
  EXPECT_EQ(Cursor, Buffer + 4);
  EXPECT_EQ(std::string(Buffer, 8), "AAAA....");
}

}  // namespace
