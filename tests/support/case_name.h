// Names of parameterised test cases, so that a case is listed and rerun by what
// it checks ("pct_minus_5d_bar_3") instead of by its index, and printed by its
// fields instead of as a dump of its bytes.
#ifndef PEIM_TESTS_SUPPORT_CASE_NAME_H_
#define PEIM_TESTS_SUPPORT_CASE_NAME_H_

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace peim_test {

// Text as a GoogleTest name: letters and digits kept, every other character
// spelt as a word between underscores ("%-5d|" -> "pct_minus_5d_bar").
inline std::string CaseIdentifier(std::string_view Text) {
  struct Spelling {
    char Character;
    const char* Word;
  };
  static constexpr Spelling kSpellings[] = {
      {'%', "pct"},   {'-', "minus"}, {'+', "plus"}, {' ', "space"}, {'.', "dot"},     {'*', "star"}, {',', "comma"},
      {'|', "bar"},   {'#', "hash"},  {'\n', "lf"},  {'\r', "cr"},   {'\t', "tab"},    {'(', "open"}, {')', "close"},
      {'/', "slash"}, {':', "colon"}, {'=', "eq"},   {'"', "quote"}, {'\\', "bslash"}, {'_', "u"},
  };
  std::string Name;
  auto Separate = [&Name] {
    if (!Name.empty() && Name.back() != '_') Name += '_';
  };
  for (char C : Text) {
    if (std::isalnum(static_cast<unsigned char>(C))) {
      Name += C;
      continue;
    }
    Separate();
    const char* Word = nullptr;
    for (const auto& S : kSpellings) {
      if (S.Character == C) Word = S.Word;
    }
    if (Word != nullptr) {
      Name += Word;
    } else {
      char Hex[4];
      std::snprintf(Hex, sizeof(Hex), "x%02X", static_cast<unsigned char>(C));
      Name += Hex;
    }
    Name += '_';
  }
  // Long texts are cut: the name only has to be read in a list of tests.
  constexpr size_t kLongestName = 40;
  if (Name.size() > kLongestName) Name.resize(kLongestName);
  while (!Name.empty() && Name.back() == '_') Name.pop_back();
  return Name.empty() ? "empty" : Name;
}

// Text as a name with the case's index after it, for tables where two cases
// may share a text or its first characters.
inline std::string CaseName(std::string_view Text, size_t Index) {
  return CaseIdentifier(Text) + "_" + std::to_string(Index);
}

// Name generator for case structs that carry their own Name.
struct ByName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& Info) const {
    return CaseIdentifier(Info.param.Name);
  }
};

// Name generator for case structs of the print engine: the format, then the index.
struct ByFormat {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& Info) const {
    return CaseName(Info.param.Format, Info.index);
  }
};

}  // namespace peim_test

#endif  // PEIM_TESTS_SUPPORT_CASE_NAME_H_
