// The engine's own routines where their contract reaches beyond what a render
// shows: the read bound of BoundedAsciiLength, and digit text of the extremes.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The scan reads whole aligned blocks: bytes in front of the text (zeros,
// ones) and behind its terminator must not change the answer, at any
// alignment, whatever the characters' values.
TEST(BoundedAsciiLength, IgnoresTheBlockBytesAroundTheText) {
  constexpr CHAR8 kCharacters[] = {'a', 1, static_cast<CHAR8>(0x80), static_cast<CHAR8>(0xFF), 0x7F, '%'};
  for (const UINT8 Around : {0x00, 0x01, 0xFF}) {
    for (size_t Offset = 0; Offset < 8; ++Offset) {
      for (size_t Length = 0; Length < 20; ++Length) {
        alignas(8) CHAR8 Bytes[48];
        std::memset(Bytes, Around, sizeof(Bytes));
        for (size_t I = 0; I < Length; ++I) Bytes[Offset + I] = kCharacters[(I + Offset) % sizeof(kCharacters)];
        Bytes[Offset + Length] = 0;
        EXPECT_EQ(BoundedAsciiLength(Bytes + Offset), Length) << Offset << " " << Length << " " << int{Around};
      }
    }
  }
}

// Bytes that end right in front of an inaccessible page: any read past them
// faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t Size) {
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Mapped_ = (Size + Page - 1) / Page * Page + Page;
    void* Base = mmap(nullptr, Mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Base == MAP_FAILED) return;
    Base_ = static_cast<CHAR8*>(Base);
    mprotect(Base_ + Mapped_ - Page, Page, PROT_NONE);
    Data_ = Base_ + Mapped_ - Page - Size;
  }
  ~GuardedBytes() {
    if (Base_ != nullptr) munmap(Base_, Mapped_);
  }
  CHAR8* Data() const { return Data_; }

 private:
  CHAR8* Base_ = nullptr;
  CHAR8* Data_ = nullptr;
  size_t Mapped_ = 0;
};

TEST(BoundedAsciiLength, ReadsNoMoreThanLimitPlusOneCharacters) {
  GuardedBytes Unterminated(kLimit + 1);
  ASSERT_NE(Unterminated.Data(), nullptr);
  std::memset(Unterminated.Data(), 'x', kLimit + 1);
  EXPECT_EQ(BoundedAsciiLength(Unterminated.Data()), kLimit + 1);
}

// A field text's precision bounds the read: unterminated characters right in
// front of an inaccessible page are counted up to it, and a precision of 0
// reads nothing at all.
TEST(AsciiLengthUpTo, ReadsNoCharacterPastTheLimit) {
  for (size_t Size = 0; Size < 20; ++Size) {
    GuardedBytes Unterminated(Size);
    ASSERT_NE(Unterminated.Data(), nullptr);
    std::memset(Unterminated.Data(), 'z', Size);
    EXPECT_EQ(AsciiLengthUpTo(Unterminated.Data(), Size), Size);
  }
  const std::string Text = "abcdefghij";
  for (size_t Limit = 0; Limit < 14; ++Limit)
    EXPECT_EQ(AsciiLengthUpTo(Text.c_str(), Limit), std::min<size_t>(Limit, 10));
}

TEST(BoundedAsciiLength, TextEndingAtAPageEndIsReadInside) {
  for (size_t Length = 0; Length < 20; ++Length) {
    GuardedBytes Text(Length + 1);
    ASSERT_NE(Text.Data(), nullptr);
    std::memset(Text.Data(), 'y', Length);
    Text.Data()[Length] = 0;
    EXPECT_EQ(BoundedAsciiLength(Text.Data()), Length);
  }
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

// Digits come from a reciprocal product, not a division: every power of ten,
// its neighbours and a spread of values give the C library's digits.
TEST(ValueToDigits, DecimalAndHexadecimalMatchTheCLibrary) {
  std::vector<UINT64> Values;
  for (UINT64 Below = 0; Below < 20; ++Below) Values.insert(Values.end(), {UINT64_MAX - Below, (1ULL << 63) + Below});
  for (UINT64 Power = 1; Power <= 10000000000000000000ULL; Power *= 10) {
    Values.insert(Values.end(), {Power - 1, Power, Power + 1, Power * 9 + 9});
    if (Power > UINT64_MAX / 10) break;
  }
  UINT64 Spread = 0x9E3779B97F4A7C15ULL;
  for (int I = 0; I < 20000; ++I) {
    Spread = Spread * 6364136223846793005ULL + 1442695040888963407ULL;
    Values.push_back(Spread >> (I % 64));
  }
  // The digit text read most significant first, as the field writer reads it.
  const auto Text = [](UINT64 Value, UINT32 Radix) {
    CHAR8 Digits[38];
    const CHAR8* Last = ValueToDigits(Digits, Value, Radix);
    std::string Read;
    for (const CHAR8* Digit = Last; *Digit != 0; --Digit) Read += *Digit;
    return Read;
  };
  for (const UINT64 Value : Values) {
    char Expected[24];
    std::snprintf(Expected, sizeof(Expected), "%llu", static_cast<unsigned long long>(Value));
    ASSERT_EQ(Text(Value, kDecimalRadix), Expected) << Value;
    std::snprintf(Expected, sizeof(Expected), "%llX", static_cast<unsigned long long>(Value));
    ASSERT_EQ(Text(Value, kHexRadix), Expected) << Value;
  }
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
