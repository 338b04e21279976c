#include "tools/peisim/scenarios/toml_nesting.h"

namespace peim::peisim {
namespace {

// Skips the string that starts at Text[At] (one of " ' """ '''), counting the
// lines it spans; At ends past its closing quote, or at the end of Text.
void SkipString(std::string_view Text, size_t& At, size_t& Line) {
  const char Quote = Text[At];
  const bool Multi = Text.substr(At, 3) == std::string_view(Quote == '"' ? "\"\"\"" : "'''");
  At += Multi ? 3 : 1;
  while (At < Text.size()) {
    const char C = Text[At];
    if (C == '\n') {
      ++Line;
      if (!Multi) return;  // an unterminated string: the parser reports it
    }
    if (C == '\\' && Quote == '"') {
      At += 2;
      continue;
    }
    if (C == Quote && (!Multi || Text.substr(At, 3) == std::string(3, Quote))) {
      At += Multi ? 3 : 1;
      return;
    }
    ++At;
  }
}

}  // namespace

std::string TomlNestingFault(std::string_view Text, size_t Limit) {
  size_t Line = 1;
  std::string Open;       // the arrays ('[') and inline tables ('{') open, innermost last
  size_t Dots = 0;        // parts of the key or header being read
  bool InKey = true;      // before the '=' of a line, or inside a header
  bool LineStart = true;  // nothing but blanks so far on this line
  for (size_t At = 0; At < Text.size();) {
    const char C = Text[At];
    if (C == '"' || C == '\'') {
      SkipString(Text, At, Line);
      LineStart = false;
      continue;
    }
    if (C == '#') {
      while (At < Text.size() && Text[At] != '\n') ++At;
      continue;
    }
    if (C == '\n') {
      ++Line;
      if (Open.empty()) {
        InKey = true;
        Dots = 0;
      }
      LineStart = true;
      ++At;
      continue;
    }
    if (C == ' ' || C == '\t' || C == '\r') {
      ++At;
      continue;
    }
    if (C == '[' && LineStart && Open.empty()) {
      InKey = true;  // a header: its parts are read as a key's
    } else if (C == '[' || C == '{') {
      Open += C;
      InKey = C == '{';  // an inline table holds keys
      Dots = 0;
    } else if (C == ']' || C == '}') {
      if (!Open.empty()) Open.pop_back();
      InKey = false;
    } else if (C == '=') {
      InKey = false;
      Dots = 0;
    } else if (C == ',') {
      // The next key of an inline table, or the next value of an array.
      Dots = 0;
      InKey = !Open.empty() && Open.back() == '{';
    } else if (C == '.' && InKey) {
      ++Dots;
    }
    LineStart = false;
    if (Open.size() + Dots > Limit) {
      return "line " + std::to_string(Line) + ": nested deeper than " + std::to_string(Limit) + " levels";
    }
    ++At;
  }
  return {};
}

}  // namespace peim::peisim
