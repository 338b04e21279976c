// The text conversions a, s, S and c: null markers, precision as a cut and as a
// right-aligned minimum, and UCS-2 units written as their low 8 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "format_call.h"
#include "tests/support/case_name.h"

namespace print_test {
namespace {

using namespace std::string_literals;

// Argument is a plain pointer so that a row can pass null and expect the marker.
struct AsciiCase {
  const CHAR8* Format;
  const CHAR8* Argument;
  std::string Expected;
};

std::ostream& operator<<(std::ostream& Out, const AsciiCase& Case) {
  return Out << ::testing::PrintToString(std::string(Case.Format)) << " -> " << ::testing::PrintToString(Case.Expected);
}

class AsciiString : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(AsciiString, RendersExactly) {
  EXPECT_THAT(Render(GetParam().Format, GetParam().Argument), Renders(GetParam().Expected));
}

// Precision acts first and width afterwards. "%-8.5a" turns "ab" into "   ab" and then adds three
// spaces behind it; "%-6.2a" cuts "abc" to "ab" and adds four. The null marker is treated like any
// other text: its 13 characters get two spaces at width 15 and are cut to "<nul" by precision 4.
// Directives inside an argument are copied, not interpreted.
INSTANTIATE_TEST_SUITE_P(Cases, AsciiString,
                         ::testing::Values(AsciiCase{"%a", "hello", "hello"}, AsciiCase{"%a|", "", "|"},
                                           AsciiCase{"%5a", "", "     "}, AsciiCase{"%.5a", "ab", "   ab"},
                                           AsciiCase{"%.2a", "abc", "ab"}, AsciiCase{"%-8a|", "ab", "ab      |"},
                                           AsciiCase{"%8a", "ab", "      ab"}, AsciiCase{"%-8.5a|", "ab", "   ab   |"},
                                           AsciiCase{"%8.5a", "ab", "      ab"}, AsciiCase{"%-6.2a|", "abc", "ab    |"},
                                           AsciiCase{"%.0a|", "abc", "|"}, AsciiCase{"%2a", "abcdef", "abcdef"},
                                           AsciiCase{"%a", "%d%s", "%d%s"}, AsciiCase{"%a", nullptr, "<null string>"},
                                           AsciiCase{"%.4a", nullptr, "<nul"},
                                           AsciiCase{"%15a", nullptr, "  <null string>"},
                                           AsciiCase{"%a", "\xE9\x80", "\xE9\x80"}),
                         peim_test::ByFormat());

// The "*" takes its argument before the string does, so the precision has to come first in the
// call.
TEST(AsciiString, StarPrecisionCutsTheText) { EXPECT_THAT(Render("%.*a|", 3, "abcdef"), Renders("abc|")); }

// The row owns its text, so c_str() stays valid during the test. A u16string cannot stand for a
// null pointer, which is why null has a separate test below.
struct Ucs2Case {
  const CHAR8* Format;
  std::u16string Argument;
  std::string Expected;
};

std::ostream& operator<<(std::ostream& Out, const Ucs2Case& Case) {
  return Out << ::testing::PrintToString(std::string(Case.Format)) << " -> " << ::testing::PrintToString(Case.Expected);
}

class Ucs2String : public ::testing::TestWithParam<Ucs2Case> {};

TEST_P(Ucs2String, RendersLowBytesOfEachUnit) {
  EXPECT_THAT(Render(GetParam().Format, GetParam().Argument.c_str()), Renders(GetParam().Expected));
}

// Each unit loses its high byte: 0x0141, 0x2042 and 0xFF43 become 41, 42 and 43, which is "ABC".
// The s suffix on the expected "\0A" keeps the zero byte, where a plain literal would end at once
// and compare as empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ucs2String,
    ::testing::Values(Ucs2Case{"%s", u"hello", "hello"}, Ucs2Case{"%S", u"hello", "hello"},
                      Ucs2Case{"%s", u"\u0141", "A"}, Ucs2Case{"%S", u"\u0141\u2042\uFF43", "ABC"},
                      // A unit whose low byte is zero is not the terminator: it writes a zero byte.
                      Ucs2Case{"%s", u"\u0100A", "\0A"s}, Ucs2Case{"%s|", u"", "|"}, Ucs2Case{"%.2s", u"abc", "ab"},
                      Ucs2Case{"%5s", u"ab", "   ab"}, Ucs2Case{"%-5S|", u"ab", "ab   |"},
                      Ucs2Case{"%.4S", u"ab", "  ab"}),
    peim_test::ByFormat());

TEST(Ucs2String, NullPointerShowsTheAsciiMarker) {
  EXPECT_THAT(Render("%s", nullptr), Renders("<null string>"));
  EXPECT_THAT(Render("%S", nullptr), Renders("<null string>"));
  EXPECT_THAT(Render("%.4S", nullptr), Renders("<nul"));
}

TEST(Ucs2String, UnitsAtAnOddAddressAreReadLittleEndian) {
  // alignas(2) makes Bytes + 1 an odd address. From there the units are 0x014F, 0x224B and 0xFF21,
  // then a zero unit, and their low bytes spell "OK!". The leading 0xEE is outside the string and
  // must not show, and the nonzero high bytes would appear if the order were reversed.
  alignas(2) UINT8 Bytes[9] = {0xEE, 'O', 0x01, 'K', 0x22, '!', 0xFF, 0, 0};
  EXPECT_THAT(Render("%s", static_cast<const void*>(Bytes + 1)), Renders("OK!"));
}

// Slot is the whole 64-bit argument, so a row can set bits above the character.
struct CharCase {
  const CHAR8* Format;
  UINT64 Slot;
  std::string Expected;
};

std::ostream& operator<<(std::ostream& Out, const CharCase& Case) {
  return Out << ::testing::PrintToString(std::string(Case.Format)) << " of " << Case.Slot << " -> "
             << ::testing::PrintToString(Case.Expected);
}

class Character : public ::testing::TestWithParam<CharCase> {};

TEST_P(Character, RendersExactly) {
  EXPECT_THAT(Render(GetParam().Format, GetParam().Slot), Renders(GetParam().Expected));
}

// The low 16 bits of the slot form the character: 0x10041 gives "A", and 0x10000 counts as zero. A
// zero character is written as a space, but 0x0100 is not zero, so its low byte goes out as a real
// zero byte. A line feed passed as an argument stays one character, unlike "\n" in a format.
// Precision 0 drops the character.
INSTANTIATE_TEST_SUITE_P(Cases, Character,
                         ::testing::Values(CharCase{"%c", 0x41, "A"}, CharCase{"%c", 0, " "},
                                           CharCase{"%.0c", 0x41, ""}, CharCase{"%.0c|", 0, "|"},
                                           CharCase{"%.3c", 0x41, "  A"}, CharCase{"%c", 0x0141, "A"},
                                           CharCase{"%c", 0x0100, "\0"s}, CharCase{"%c", 0x10041, "A"},
                                           CharCase{"%c", 0x10000, " "}, CharCase{"%-3c|", 0x41, "A  |"},
                                           CharCase{"%3c", 0x41, "  A"}, CharCase{"%c", '\n', "\n"}),
                         peim_test::ByFormat());

}  // namespace
}  // namespace print_test
