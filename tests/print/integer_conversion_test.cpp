// Integer conversions d, u, x, X, p: sign, radix, width, precision, zero fill,
// grouping and the 32/64-bit argument rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "format_call.h"
#include "tests/support/case_name.h"

namespace print_test {
namespace {

// These tables fix how integer conversions turn a 64-bit slot into text. Each row holds a format,
// its slots and the exact text; the parameterised test sends it through RenderSlots into a
// 255-byte buffer, and Renders compares text, returned length, terminator and guard bytes. The
// suites take one aspect at a time, but the aspects interact: precision and grouping both switch
// off zero fill, and left alignment does too. Several expectations differ from C's printf, so its
// rules are no guide when rows are added.
struct SlotCase {
  const CHAR8* Format;
  // At most four entries reach the formatter, and each "*" uses one ahead of its value.
  std::vector<UINT64> Slots;
  std::string Expected;
};

// GoogleTest prints a failing row through this operator; PrintToString quotes the strings and
// escapes control characters. Format must not be null, because a std::string is built from it.
std::ostream& operator<<(std::ostream& Out, const SlotCase& Case) {
  return Out << ::testing::PrintToString(std::string(Case.Format)) << " -> " << ::testing::PrintToString(Case.Expected);
}

// The conversion wraps modulo 2^64, so Neg(-1) has all 64 bits set. A bare negative constant in
// the braces of a UINT64 vector would be a narrowing error.
constexpr UINT64 Neg(INT64 Value) { return static_cast<UINT64>(Value); }
// Its magnitude, 2^63, does not fit in an INT64, so this value checks that the sign is removed
// without losing the digits.
constexpr UINT64 kInt64Min = 0x8000000000000000ULL;

class IntegerConversion : public ::testing::TestWithParam<SlotCase> {};

TEST_P(IntegerConversion, RendersExactly) {
  const SlotCase& Case = GetParam();
  EXPECT_THAT(RenderSlots(kDebugBufferSize, Case.Format, Case.Slots), Renders(Case.Expected));
}

// The length modifier decides how much of the slot counts. Neg(-5) prints as 2^32 - 5 with "%u"
// and as 2^64 - 5 with "%lu"; "L" and "ll" also select the whole slot.
INSTANTIATE_TEST_SUITE_P(
    Decimal, IntegerConversion,
    ::testing::Values(SlotCase{"%d", {42}, "42"}, SlotCase{"%d", {0}, "0"}, SlotCase{"%d", {Neg(-1)}, "-1"},
                      // Without "l" the argument is the low 32 bits, sign-extended.
                      SlotCase{"%d", {0x80000000}, "-2147483648"}, SlotCase{"%d", {0xFFFFFFFF00000005ULL}, "5"},
                      SlotCase{"%d", {0x1FFFFFFFFULL}, "-1"}, SlotCase{"%ld", {0x100000000ULL}, "4294967296"},
                      SlotCase{"%Ld", {0x100000000ULL}, "4294967296"}, SlotCase{"%lld", {Neg(-1)}, "-1"},
                      SlotCase{"%ld", {kInt64Min}, "-9223372036854775808"}, SlotCase{"%u", {Neg(-5)}, "4294967291"},
                      SlotCase{"%lu", {Neg(-5)}, "18446744073709551611"}, SlotCase{"%u", {0x100000005ULL}, "5"},
                      SlotCase{"%lu", {UINT64_MAX}, "18446744073709551615"},
                      SlotCase{"%u", {0x80000000}, "2147483648"}),
    peim_test::ByFormat());

// Width is a minimum for the whole field, sign included: "%05d" with -42 puts two zeros between
// the sign and the digits. Precision counts digits only, so "%5.3d" with -7 makes "-007" and adds
// one space.
INSTANTIATE_TEST_SUITE_P(WidthAndZeroFill, IntegerConversion,
                         ::testing::Values(SlotCase{"%5d", {42}, "   42"}, SlotCase{"%-5d|", {42}, "42   |"},
                                           SlotCase{"%05d", {42}, "00042"}, SlotCase{"%05d", {Neg(-42)}, "-0042"},
                                           SlotCase{"%-05d", {42}, "42   "}, SlotCase{"%+05d", {42}, "+0042"},
                                           SlotCase{"% 05d", {42}, " 0042"}, SlotCase{"%1d", {12345}, "12345"},
                                           // A given precision keeps the zero fill from reaching the width.
                                           SlotCase{"%08.3d", {7}, "     007"}, SlotCase{"%5.3d", {Neg(-7)}, " -007"},
                                           SlotCase{"%-6.3d|", {7}, "007   |"},
                                           // "0" after "." is a precision digit, not the zero-fill flag.
                                           SlotCase{"%8.05d", {42}, "   00042"}, SlotCase{"%00005d", {42}, "00042"}),
                         peim_test::ByFormat());

// "+" wins over the space flag in either order. The conversions differ in what they accept: d and
// x take both flags, u ignores "+" but keeps the space, and p ignores both. The prefix counts
// towards the width, so "%+5x" with 255 gets two spaces before "+FF".
INSTANTIATE_TEST_SUITE_P(SignPrefix, IntegerConversion,
                         ::testing::Values(SlotCase{"%+d", {5}, "+5"}, SlotCase{"% d", {5}, " 5"},
                                           SlotCase{"%+d", {Neg(-5)}, "-5"}, SlotCase{"% d", {Neg(-5)}, "-5"},
                                           SlotCase{"% +d", {5}, "+5"}, SlotCase{"%+ d", {5}, "+5"},
                                           SlotCase{"%+x", {5}, "+5"}, SlotCase{"%+5x", {255}, "  +FF"},
                                           SlotCase{"% X", {255}, " FF"}, SlotCase{"%+u", {5}, "5"},
                                           SlotCase{"% u", {5}, " 5"}, SlotCase{"%+p", {0x1234}, "1234"},
                                           SlotCase{"% p", {0x12}, "12"}, SlotCase{"%+.3d", {7}, "+007"}),
                         peim_test::ByFormat());

// Precision is a minimum digit count and never cuts digits off. Zero with precision 0 has no
// digits, yet its sign prefix and width padding remain. A "." with no number behind it does not
// act as precision 0: "%.d" still prints "0", unlike in C.
INSTANTIATE_TEST_SUITE_P(Precision, IntegerConversion,
                         ::testing::Values(SlotCase{"%.0d", {0}, ""}, SlotCase{"%+.0d", {0}, "+"},
                                           SlotCase{"% .0d", {0}, " "}, SlotCase{"%.d", {0}, "0"},
                                           SlotCase{"%.3d", {7}, "007"}, SlotCase{"%.0d", {3}, "3"},
                                           SlotCase{"%5.0d", {0}, "     "}, SlotCase{"%05.0d", {0}, "     "},
                                           SlotCase{"%.0x", {0}, ""}, SlotCase{"%.0X", {0}, ""},
                                           SlotCase{"%.0p", {0}, ""}, SlotCase{"%.2d", {12345}, "12345"}),
                         peim_test::ByFormat());

// Both x and X print capital letters; they differ in padding. X fills a given width with zeros
// even without the "0" flag, so 255 in eight columns is "000000FF" where x gives leading spaces.
// Left alignment overrides this and pads with spaces behind the digits.
INSTANTIATE_TEST_SUITE_P(Hexadecimal, IntegerConversion,
                         ::testing::Values(SlotCase{"%x", {255}, "FF"}, SlotCase{"%X", {255}, "FF"},
                                           SlotCase{"%8x", {255}, "      FF"}, SlotCase{"%8X", {255}, "000000FF"},
                                           SlotCase{"%-8X|", {255}, "FF      |"}, SlotCase{"%x", {Neg(-1)}, "FFFFFFFF"},
                                           SlotCase{"%lx", {Neg(-1)}, "FFFFFFFFFFFFFFFF"},
                                           SlotCase{"%Lx", {Neg(-1)}, "FFFFFFFFFFFFFFFF"},
                                           SlotCase{"%x", {0xabcdef}, "ABCDEF"},
                                           SlotCase{"%x", {0x123456789ULL}, "23456789"},
                                           SlotCase{"%lX", {0x0123456789ABCDEFULL}, "123456789ABCDEF"},
                                           SlotCase{"%x", {0}, "0"}, SlotCase{"%08x", {0xBEEF}, "0000BEEF"}),
                         peim_test::ByFormat());

// p reads all 64 bits without needing "l", and like X it fills its width with zeros unless
// left-aligned. With no width it adds no leading zeros, so 0x1234 stays "1234".
INSTANTIATE_TEST_SUITE_P(Pointer, IntegerConversion,
                         ::testing::Values(SlotCase{"%p", {0x1234}, "1234"},
                                           SlotCase{"%16p", {0x1234}, "0000000000001234"},
                                           SlotCase{"%-16p", {0x1234}, "1234            "},
                                           SlotCase{"%p", {0xFFFFFFFF80000000ULL}, "FFFFFFFF80000000"},
                                           SlotCase{"%p", {0}, "0"}, SlotCase{"%.8p", {0x1234}, "00001234"},
                                           SlotCase{"%5p", {0x1234}, "01234"}),
                         peim_test::ByFormat());

// Separators count towards the width: 1234567 grouped takes nine columns, so width 10 adds one
// space. Values with three or six digits check that no comma lands in front of the first group. As
// the precision is dropped, "%,.0d" still shows a zero.
INSTANTIATE_TEST_SUITE_P(Grouping, IntegerConversion,
                         ::testing::Values(SlotCase{"%,d", {1234567}, "1,234,567"},
                                           SlotCase{"%,d", {Neg(-1234)}, "-1,234"}, SlotCase{"%,d", {123}, "123"},
                                           SlotCase{"%,d", {0}, "0"}, SlotCase{"%,d", {12}, "12"},
                                           SlotCase{"%,d", {1000}, "1,000"}, SlotCase{"%,d", {100000}, "100,000"},
                                           SlotCase{"%,d", {999999}, "999,999"}, SlotCase{"%+,d", {1234}, "+1,234"},
                                           SlotCase{"%,u", {4294967295ULL}, "4,294,967,295"},
                                           SlotCase{"%,ld", {kInt64Min}, "-9,223,372,036,854,775,808"},
                                           SlotCase{"%,lu", {UINT64_MAX}, "18,446,744,073,709,551,615"},
                                           // Hexadecimal digits are never grouped.
                                           SlotCase{"%,x", {0x12345}, "12345"}, SlotCase{"%,8X", {0x12345}, "00012345"},
                                           // Grouping drops the zero fill and any given precision.
                                           SlotCase{"%,07d", {1234}, "  1,234"}, SlotCase{"%,.5d", {12}, "12"},
                                           SlotCase{"%,.0d", {0}, "0"}, SlotCase{"%,10d", {1234567}, " 1,234,567"},
                                           SlotCase{"%-,10d|", {1234567}, "1,234,567 |"},
                                           SlotCase{"%,6d", {Neg(-1234)}, "-1,234"}),
                         peim_test::ByFormat());

// A precision of 0 taken from a slot counts as given, so a zero value prints nothing. In C a width
// of -5 would mean left alignment in five columns; here neither row pads at all. The row with two
// directives uses all four slots a table row can have.
INSTANTIATE_TEST_SUITE_P(StarArguments, IntegerConversion,
                         ::testing::Values(SlotCase{"%*d", {5, 42}, "   42"}, SlotCase{"%-*d", {4, 7}, "7   "},
                                           SlotCase{"%.*d", {3, 7}, "007"}, SlotCase{"%*.*d", {6, 3, 7}, "   007"},
                                           SlotCase{"%.*d", {0, 0}, ""}, SlotCase{"%0*d", {5, 42}, "00042"},
                                           SlotCase{"%*d|%*d", {3, 1, 2, 2}, "  1| 2"},
                                           // "*" takes the whole slot as an unsigned count: a "negative" width
                                           // leaves nothing to pad.
                                           SlotCase{"%*d", {Neg(-5), 42}, "42"},
                                           SlotCase{"%-*d|", {Neg(-5), 42}, "42|"}),
                         peim_test::ByFormat());

}  // namespace
}  // namespace print_test
