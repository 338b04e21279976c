// Line ends: "\n" and "\n\r" and "\r\n" render as "\r\n", a lone "\r" stays,
// inside directives too, where width and precision apply.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "format_call.h"
#include "tests/support/case_name.h"

namespace print_test {
namespace {

// These tests check how line ends written in the format string come out, both in literal text and
// as the character that ends a directive. The table rows need no arguments, so the parameterised
// test calls Render with the format alone. A separate test covers line ends that arrive through
// arguments.
struct LineEndCase {
  const CHAR8* Format;
  std::string Expected;
};

std::ostream& operator<<(std::ostream& Out, const LineEndCase& Case) {
  return Out << ::testing::PrintToString(std::string(Case.Format)) << " -> " << ::testing::PrintToString(Case.Expected);
}

class LineEnd : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnd, RendersExactly) { EXPECT_THAT(Render(GetParam().Format), Renders(GetParam().Expected)); }

// Pairs are matched from left to right and each character is used once: "\n\r\n" is the pair
// "\n\r" followed by a single "\n", giving two line ends.
INSTANTIATE_TEST_SUITE_P(Literal, LineEnd,
                         ::testing::Values(LineEndCase{"a\nb", "a\r\nb"}, LineEndCase{"a\n\rb", "a\r\nb"},
                                           LineEndCase{"a\r\nb", "a\r\nb"}, LineEndCase{"a\rb", "a\rb"},
                                           LineEndCase{"a\n\nb", "a\r\n\r\nb"}, LineEndCase{"\n", "\r\n"},
                                           LineEndCase{"\r", "\r"}, LineEndCase{"\n\r\n", "\r\n\r\n"},
                                           LineEndCase{"\r\r\n", "\r\r\n"}, LineEndCase{"\r\n\r", "\r\n\r"},
                                           LineEndCase{"\n\r\r", "\r\n\r"}, LineEndCase{"\r\n\n\r", "\r\n\r\n"}),
                         peim_test::ByFormat());

// The line end counts as two characters of field text, so width 5 adds three spaces. A pair is
// consumed whole, which keeps its second character from being printed again after the field.
INSTANTIATE_TEST_SUITE_P(InDirective, LineEnd,
                         ::testing::Values(LineEndCase{"x%5\ny", "x   \r\ny"}, LineEndCase{"x%-4\ny", "x\r\n  y"},
                                           LineEndCase{"%5\n\rz", "   \r\nz"}, LineEndCase{"%5\r\nz", "   \r\nz"},
                                           LineEndCase{"%5\rz", "    \rz"}, LineEndCase{"%\n", "\r\n"},
                                           LineEndCase{"%\r", "\r"}, LineEndCase{"%\r\n\r", "\r\n\r"},
                                           // Precision cuts the two-character text like any other field text.
                                           LineEndCase{"%.1\nz", "\rz"}),
                         peim_test::ByFormat());

// Only the format is translated; text from "%a" and "%c" keeps its bare "\n".
TEST(LineEndInArguments, ArgumentTextIsNotTranslated) {
  EXPECT_THAT(Render("%a|%c", "a\nb\r", UINT64{'\n'}), Renders("a\nb\r|\n"));
}

}  // namespace
}  // namespace print_test
