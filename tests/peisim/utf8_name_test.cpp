// Variable names given as UTF-8 (scenario names, efivarfs file names, ustr
// arguments) become UCS-2 only from well-formed UTF-8 of the basic plane.
#include <gtest/gtest.h>

#include <string>

#include "tools/peisim/common/value_text.h"

namespace peim::peisim {
namespace {

TEST(Utf8ToUcs2, TakesShortestFormsOfTheBasicPlane) {
  const struct {
    std::string Text;
    std::u16string Expected;
  } Cases[] = {
      {"Nvme", u"Nvme"},
      {"Caf\xC3\xA9", u"Caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBD", u"\uFFFD"},
  };
  for (const auto& Case : Cases) {
    std::u16string Out;
    EXPECT_TRUE(Utf8ToUcs2(Case.Text, Out)) << Case.Text;
    EXPECT_EQ(Out, Case.Expected) << Case.Text;
  }
}

TEST(Utf8ToUcs2, RefusesBadUtf8) {
  const std::string Cases[] = {
      "\xC1\xA9",          // overlong 'i'
      "\xC0\x80",          // overlong NUL
      "\xE0\x81\x81",      // overlong 'A' in three bytes
      "\xED\xA0\x80",      // surrogate U+D800
      "\xF0\x9F\x98\x80",  // outside the basic plane
      "\xC3",              // cut short
      "\x80",              // continuation byte alone
      std::string(1, '\0'),
  };
  for (const std::string& Text : Cases) {
    std::u16string Out;
    EXPECT_FALSE(Utf8ToUcs2(Text, Out)) << testing::PrintToString(Text);
  }
}

}  // namespace
}  // namespace peim::peisim
