// The entry checks, the two 1,000,000 limits and the output bound: text is cut
// at BufferSize - 1 characters wherever it stands, and nothing is written
// past the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "format_call.h"
#include "tests/support/case_name.h"

namespace print_test {
namespace {

// Both limits are inclusive: exactly 1000000 is accepted, as a buffer size or as a format length,
// and 1000001 is refused.
constexpr UINTN kLimit = 1000000;

TEST(EntryChecks, NullBufferWithASizeReturnsZero) { EXPECT_EQ(FormatAsciiToBuffer(nullptr, 10, "abc"), 0u); }

// A result of 0 does not promise an empty string. With a null format even the first byte keeps its
// old content, so the buffer must not be read as text afterwards.
TEST(EntryChecks, NullFormatWritesNothingNotEvenATerminator) {
  const Rendered Out = RenderSized(10, nullptr);
  EXPECT_EQ(Out.Result, 0u);
  EXPECT_TRUE(Out.Untouched());
}

TEST(EntryChecks, SizeZeroWritesNothing) {
  const Rendered Out = RenderSized(0, "abc");
  EXPECT_EQ(Out.Result, 0u);
  EXPECT_TRUE(Out.Untouched());
  EXPECT_EQ(FormatAsciiToBuffer(nullptr, 0, "abc"), 0u);
  EXPECT_EQ(FormatAsciiToBuffer(nullptr, 0, nullptr), 0u);
}

TEST(EntryChecks, BufferSizeLimitIsOneMillion) {
  // The directive shows that an accepted size leads to real formatting, not just to a copy of the
  // literal part.
  const Rendered Accepted = RenderSized(kLimit, "ab%d", 7);
  EXPECT_THAT(Accepted, Renders("ab7"));
  const Rendered Refused = RenderSized(kLimit + 1, "ab%d", 7);
  EXPECT_EQ(Refused.Result, 0u);
  EXPECT_TRUE(Refused.Untouched());
}

TEST(EntryChecks, FormatLengthLimitIsOneMillionAndLongerIsRefusedWhole) {
  const std::string AtLimit(kLimit, 'a');
  // The limit applies to the format, not to the output: a format of 1000000 characters is accepted
  // for a much smaller buffer and only its text is cut.
  const Rendered Short = RenderSized(kDebugBufferSize, AtLimit.c_str());
  EXPECT_THAT(Short, Renders(std::string(kDebugBufferSize - 1, 'a')));
  // With both values at the limit, the last position goes to the terminator, so 999999 of the
  // 1000000 characters arrive.
  const Rendered Whole = RenderSized(kLimit, AtLimit.c_str());
  EXPECT_THAT(Whole, Renders(std::string(kLimit - 1, 'a')));

  // One character more refuses the whole call, although the output would have been cut to the same
  // kDebugBufferSize - 1 characters as above.
  const std::string OverLimit(kLimit + 1, 'a');
  const Rendered Refused = RenderSized(kDebugBufferSize, OverLimit.c_str());
  EXPECT_EQ(Refused.Result, 0u);
  EXPECT_TRUE(Refused.Untouched());
}

// Slots holds the raw 64-bit arguments in the order the format reads them. A "*" width takes a
// slot of its own, ahead of the number it applies to.
struct BoundCase {
  UINTN BufferSize;
  const CHAR8* Format;
  std::vector<UINT64> Slots;
  std::string Expected;
};

std::ostream& operator<<(std::ostream& Out, const BoundCase& Case) {
  return Out << ::testing::PrintToString(std::string(Case.Format)) << " in " << Case.BufferSize << " -> "
             << ::testing::PrintToString(Case.Expected);
}

class OutputBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(OutputBound, CutsAtTheEndPosition) {
  const BoundCase& Case = GetParam();
  EXPECT_THAT(RenderSlots(Case.BufferSize, Case.Format, Case.Slots), Renders(Case.Expected));
}

// The cut takes no notice of what it splits. "\n" becomes "\r\n", so "a\n" in 3 bytes keeps "a\r"
// and loses the line feed. "%+05d" of 42 is "+0042" in full, and 4 bytes leave "+00". "%,d" of
// 1234567 is "1,234,567", and 4 bytes leave "1,2". A size of 1 holds the terminator alone.
INSTANTIATE_TEST_SUITE_P(Cases, OutputBound,
                         ::testing::Values(BoundCase{5, "abcdefgh", {}, "abcd"}, BoundCase{1, "abcdefgh", {}, ""},
                                           BoundCase{4, "%d", {123456}, "123"}, BoundCase{3, "a\n", {}, "a\r"},
                                           BoundCase{2, "\n", {}, "\r"}, BoundCase{6, "%,d", {1234567}, "1,234"},
                                           BoundCase{4, "%,d", {1234567}, "1,2"}, BoundCase{3, "%-8d|", {1}, "1 "},
                                           BoundCase{4, "%+05d", {42}, "+00"},
                                           // "*" takes the whole 64-bit slot: a width beyond 32 bits fills the
                                           // buffer with spaces and the number no longer fits.
                                           BoundCase{20, "%*d", {0x100000003ULL, 42}, std::string(19, ' ')}),
                         peim_test::ByFormat());

// Every buffer size from 0 to past the full length: the text is the start of
// the full text, the result its length, and the guard after the buffer stays.
struct SweepCase {
  // Full is the uncut text. It sets both the last size the sweep tries and the prefix expected at
  // each size, so a new row needs nothing but the call and its complete output.
  const char* Name;
  std::function<Rendered(UINTN)> Call;
  std::string Full;
};

std::ostream& operator<<(std::ostream& Out, const SweepCase& Case) { return Out << Case.Name; }

class TruncationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(TruncationSweep, EveryBufferSizeGivesThePrefix) {
  const SweepCase& Case = GetParam();
  // Full.size() + 1 is the first size that holds the text and its terminator; one size more shows
  // that spare room changes nothing. For "abcdefgh" the sizes run from 0 to 10, and 9 is the first
  // without a cut.
  for (UINTN Size = 0; Size <= Case.Full.size() + 2; ++Size) {
    SCOPED_TRACE(::testing::Message() << "BufferSize " << Size);
    const Rendered Out = Case.Call(Size);
    // Size 0 has no room even for a terminator, so the check is for an untouched buffer instead of
    // an empty text.
    if (Size == 0) {
      EXPECT_EQ(Out.Result, 0u);
      EXPECT_TRUE(Out.Untouched());
      continue;
    }
    EXPECT_THAT(Out, Renders(Case.Full.substr(0, std::min<UINTN>(Size - 1, Case.Full.size()))));
  }
}

// The rows pass the addresses of kGuid and of kTime's bytes from lambdas without captures, which
// run long after the table is built. Both therefore need static storage.
constexpr EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
const auto kTime = MakeTime(2023, 7, 4, 9, 5);

// In "LineEnds" both "\n" and "\n\r" come out as "\r\n", while a lone "\r" stays as it is. A width
// before a line end counts its two characters: "%3\n" adds one space and "%5\n" adds three. A
// format that ends inside a directive still pads, so "y%4" gives "y" and four spaces.
INSTANTIATE_TEST_SUITE_P(
    Formats, TruncationSweep,
    ::testing::Values(
        SweepCase{"Literal", [](UINTN S) { return RenderSized(S, "abcdefgh"); }, "abcdefgh"},
        SweepCase{"LineEnds", [](UINTN S) { return RenderSized(S, "a\nb\n\rc\rd%3\n"); }, "a\r\nb\r\nc\rd \r\n"},
        SweepCase{"Integers", [](UINTN S) { return RenderSized(S, "%5d|%-4x|%,d|%+.3d", 42, 0xAB, 1234567, 7); },
                  "   42|AB  |1,234,567|+007"},
        // Digits copied eight at a time, cut inside and after each block; "%%" cut alone.
        SweepCase{"LongNumbers",
                  [](UINTN S) { return RenderSized(S, "%lu|%lx|%%|%u", ~0ULL, 0xFEDCBA9876543210ULL, 0xFFFFFFFFULL); },
                  "18446744073709551615|FEDCBA9876543210|%|4294967295"},
        SweepCase{"Guid", [](UINTN S) { return RenderSized(S, "[%g]", &kGuid); },
                  "[12345678-9ABC-DEF0-1122-334455667788]"},
        SweepCase{"Strings", [](UINTN S) { return RenderSized(S, "%-6a%s|%3c", "ab", u"xyz", 'Q'); }, "ab    xyz|  Q"},
        SweepCase{"StatusAndTime", [](UINTN S) { return RenderSized(S, "%r; %t", EFI_NOT_FOUND, kTime.data()); },
                  "Not Found; 07/04/2023  09:05"},
        SweepCase{"EndsInDirective", [](UINTN S) { return RenderSized(S, "x%5\ny%4"); }, "x   \r\ny    "}),
    peim_test::ByName());

// va_start needs a function with variable arguments, and va_end must follow in that same function.
// This wrapper provides both around the variant that takes a list.
UINTN CallWithList(CHAR8* Buffer, UINTN Size, const CHAR8* Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  const UINTN Result = FormatAsciiToBufferV(Buffer, Size, Format, Arguments);
  va_end(Arguments);
  return Result;
}

TEST(ArgumentList, VariantTakesAnOpenList) {
  CHAR8 Buffer[32];
  // Variable arguments are not converted to the type the format reads, so the casts fix the
  // pointer type and the 64-bit width here.
  const UINTN Result =
      CallWithList(Buffer, sizeof(Buffer), "%a=%lx\n", static_cast<const void*>("v"), UINT64{0x1122334455ULL});
  EXPECT_EQ(std::string(Buffer), "v=1122334455\r\n");
  // The result counts the added carriage return but not the terminator: 2 for "v=", 10 digits and
  // 2 for the line end make 14.
  EXPECT_EQ(Result, 14u);
}

}  // namespace
}  // namespace print_test
