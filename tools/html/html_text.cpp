#include "tools/html/html_text.h"

#include <cstdint>

namespace peim::html {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at Text[At], or 0.
size_t Utf8Length(std::string_view Text, size_t At) {
  const auto Lead = static_cast<uint8_t>(Text[At]);
  size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 0;
  if (Length == 0 || At + Length > Text.size()) return 0;
  for (size_t I = 1; I < Length; ++I) {
    if ((static_cast<uint8_t>(Text[At + I]) & 0xC0) != 0x80) return 0;
  }
  return Length;
}

// The character reference for the five characters that markup gives meaning.
const char* EntityOf(char C) {
  switch (C) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

}  // namespace

std::string Escape(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    const char C = Text[I];
    if (const char* Entity = EntityOf(C)) {
      Out += Entity;
      ++I;
      continue;
    }
    const auto Byte = static_cast<uint8_t>(C);
    if (C == '\r') {  // messages end in "\r\n": the line break is the '\n'
      ++I;
      continue;
    }
    if (Byte < 0x20 && C != '\n' && C != '\t') {  // a control character is no text
      Out += kReplacement;
      ++I;
      continue;
    }
    size_t Length = Utf8Length(Text, I);
    if (Length == 0 || Byte == 0x7F) {
      Out += kReplacement;
      ++I;
      continue;
    }
    Out.append(Text.substr(I, Length));
    I += Length;
  }
  return Out;
}

std::string PageStart(std::string_view Title, std::string_view Style) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Escape(Title) +
         "</title>\n<style>" + std::string(Style) + "</style>\n</head>\n<body>\n";
}

std::string PageEnd() { return "</body>\n</html>\n"; }

}  // namespace peim::html
