// The directive grammar: flags in any order and repeated, later widths and
// precisions replacing earlier ones, unknown conversions, and formats that end
// inside a directive.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "format_call.h"
#include "tests/support/case_name.h"

namespace print_test {
namespace {

// These tests check how a directive is parsed between its percent sign and its conversion
// character. Each table row pairs a format and its argument slots with the exact text wanted, and
// one parameterised test renders the rows through RenderSlots and judges them with the Renders
// matcher. The two plain tests at the end pass several directives in one call, to show that state
// is reset and arguments are taken in order.
struct GrammarCase {
  const CHAR8* Format;
  // RenderSlots passes on the first four slots and fills the rest with zero, so a directive that
  // takes one argument too many prints a 0 instead of the wanted text.
  std::vector<UINT64> Slots;
  std::string Expected;
};

std::ostream& operator<<(std::ostream& Out, const GrammarCase& Case) {
  return Out << ::testing::PrintToString(std::string(Case.Format)) << " -> " << ::testing::PrintToString(Case.Expected);
}

class DirectiveGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(DirectiveGrammar, RendersExactly) {
  const GrammarCase& Case = GetParam();
  EXPECT_THAT(RenderSlots(kDebugBufferSize, Case.Format, Case.Slots), Renders(Case.Expected));
}

// A flag still counts after a width or precision: "%5-d|" with 42 is left-aligned, and "%3-5d|"
// reads 3, then the flag, then 5 as the new width.
INSTANTIATE_TEST_SUITE_P(FlagOrder, DirectiveGrammar,
                         ::testing::Values(GrammarCase{"%-+5d|", {7}, "+7   |"}, GrammarCase{"%+-5d|", {7}, "+7   |"},
                                           GrammarCase{"%--5d|", {42}, "42   |"}, GrammarCase{"%++d", {5}, "+5"},
                                           GrammarCase{"%,,d", {1234}, "1,234"}, GrammarCase{"%5-d|", {42}, "42   |"},
                                           GrammarCase{"%3-5d|", {42}, "42   |"},
                                           GrammarCase{"%l5d", {static_cast<UINT64>(-1)}, "   -1"},
                                           GrammarCase{"%L-5x|", {255}, "FF   |"},
                                           GrammarCase{"%0-5d|", {42}, "42   |"}, GrammarCase{"%.3,d", {1234}, "1,234"},
                                           GrammarCase{"%-0+,8d|", {1234}, "+1,234  |"}),
                         peim_test::ByFormat());

// A replaced "*" still uses up its slot: "%*5d" with 9 and 42 takes 9 as the width, replaces it
// with 5 and prints 42 in five columns. "%.3*d" shows that a "*" behind a precision replaces the
// precision, not the width.
INSTANTIATE_TEST_SUITE_P(LaterNumberReplaces, DirectiveGrammar,
                         ::testing::Values(GrammarCase{"%9.2.4d", {42}, "     0042"},
                                           GrammarCase{"%.3*d", {5, 7}, "00007"}, GrammarCase{"%*5d", {9, 42}, "   42"},
                                           GrammarCase{"%5*d", {2, 42}, "42"}, GrammarCase{"%.*3d", {6, 7}, "007"},
                                           GrammarCase{"%2.1.*d", {4, 7}, "0007"}),
                         peim_test::ByFormat());

// A conversion character that is none of the conversions is the field text;
// width and precision apply and no argument is taken.
INSTANTIATE_TEST_SUITE_P(
    OtherCharacters, DirectiveGrammar,
    ::testing::Values(GrammarCase{"%%", {}, "%"}, GrammarCase{"%q", {}, "q"}, GrammarCase{"%5q", {}, "    q"},
                      GrammarCase{"%-3%", {}, "%  "}, GrammarCase{"%i", {}, "i"}, GrammarCase{"%D", {}, "D"},
                      GrammarCase{"%5%", {}, "    %"}, GrammarCase{"%.0q", {}, ""}, GrammarCase{"%.0%", {}, ""},
                      GrammarCase{"%.3q", {}, "  q"}, GrammarCase{"%05q", {}, "    q"}, GrammarCase{"%+q", {}, "q"},
                      GrammarCase{"%q%d", {7}, "q7"}, GrammarCase{"%D%U%P%A%C%G%T%R%d", {7}, "DUPACGTR7"},
                      GrammarCase{"%ld%%", {5}, "5%"}, GrammarCase{"%\xE9|\xFF", {}, "\xE9|\xFF"}),
    peim_test::ByFormat());

// The format ends inside the directive: an empty field, padded to a width that
// was already given.
INSTANTIATE_TEST_SUITE_P(FormatEndsInDirective, DirectiveGrammar,
                         ::testing::Values(GrammarCase{"abc%", {}, "abc"}, GrammarCase{"abc%5", {}, "abc     "},
                                           GrammarCase{"abc%-3", {}, "abc   "}, GrammarCase{"%.5", {}, ""},
                                           GrammarCase{"%+", {}, ""}, GrammarCase{"%05", {}, "     "},
                                           GrammarCase{"x%*", {4}, "x    "}, GrammarCase{"%d%", {1}, "1"}),
                         peim_test::ByFormat());

TEST(DirectiveState, NothingCarriesOverToTheNextDirective) {
  // A leftover "l" would turn the second field into 4294967295 and the third into 100000001.
  EXPECT_THAT(Render("%-+08lx|%d|%x", UINT64{0x1FF}, UINT64{0xFFFFFFFF}, UINT64{0x100000001ULL}),
              Renders("+1FF    |-1|1"));
  // A leftover precision of 0 would make the second zero vanish too.
  EXPECT_THAT(Render("%.0d%d", UINT64{0}, UINT64{0}), Renders("0"));
}

// Width comes first, then precision, then value: 6, 3 and 7 give "   007".
TEST(ArgumentOrder, SlotsAreTakenInDirectiveOrder) {
  EXPECT_THAT(Render("%*.*d|%a|%c|%-*x|", 6, 3, 7, "str", u'Z', 4, 0xA), Renders("   007|str|Z|A   |"));
}

}  // namespace
}  // namespace print_test
