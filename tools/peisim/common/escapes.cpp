/*
 * Converts between raw bytes and the backslash escapes used on the command line. Unescape and
 * UnescapeUcs2 share one parser, ForEachUnescaped, and differ in what they do with each byte;
 * Visible goes the other way for output.
 */
#include "tools/peisim/common/escapes.h"

#include <cstdio>
#include <functional>
#include <optional>

#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/value_text.h"

namespace peim::peisim {
namespace {

// Hands each byte of Text to Take with the command line's escapes resolved,
// telling an escaped byte from one written as itself.
void ForEachUnescaped(const std::string& Text, const std::string& What,
                      const std::function<void(char Byte, bool Escaped)>& Take) {
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '\\') {
      Take(Text[I], false);
      continue;
    }
    if (++I >= Text.size()) throw InputError(What + ": a lone '\\' at the end");
    switch (Text[I]) {
      case 'n':
        Take('\n', true);
        break;
      case 'r':
        Take('\r', true);
        break;
      case 't':
        Take('\t', true);
        break;
      case '\\':
        Take('\\', true);
        break;
      case 'x': {
        auto Byte = I + 2 < Text.size() ? ParseHexBytes(Text.substr(I + 1, 2)) : std::nullopt;
        if (!Byte || Byte->size() != 1 || (*Byte)[0] == 0) {
          throw InputError(What + ": '\\x' needs two hex digits of a non-zero byte");
        }
        Take(static_cast<char>((*Byte)[0]), true);
        I += 2;
        break;
      }
      default:
        throw InputError(What + ": unknown escape '\\" + std::string(1, Text[I]) + "'");
    }
  }
}

}  // namespace

std::string Unescape(const std::string& Text, const std::string& What) {
  std::string Out;
  ForEachUnescaped(Text, What, [&](char Byte, bool) { Out += Byte; });
  return Out;
}

// Plain text is gathered until an escape or the end, because one UTF-8 character can span several
// bytes. An escaped byte becomes a code unit of its own: "\xE9" gives U+00E9 and is not read as
// UTF-8.
std::u16string UnescapeUcs2(const std::string& Text, const std::string& What) {
  std::u16string Out;
  std::string Plain;  // UTF-8 text since the last escape
  auto TakePlain = [&] {
    std::u16string Units;
    if (!Utf8ToUcs2(Plain, Units)) throw InputError(What + ": not UCS-2 text (UTF-8 of the basic plane)");
    Out += Units;
    Plain.clear();
  };
  ForEachUnescaped(Text, What, [&](char Byte, bool Escaped) {
    if (!Escaped) {
      Plain += Byte;
      return;
    }
    // Flushed first so that the text before the escape stays in front of it.
    TakePlain();
    Out += static_cast<char16_t>(static_cast<uint8_t>(Byte));
  });
  TakePlain();
  return Out;
}

// Backslashes are doubled, so a literal "\n" in the text cannot be mistaken for a line feed. Bytes
// from 0x7F up are shown as hex, UTF-8 sequences included.
std::string Visible(const std::string& Text) {
  std::string Out;
  char Escape[8];
  for (char C : Text) {
    auto U = static_cast<unsigned char>(C);
    if (C == '\r') {
      Out += "\\r";
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C == '\t') {
      Out += "\\t";
    } else if (C == '\\') {
      Out += "\\\\";
    } else if (U < 0x20 || U >= 0x7F) {
      std::snprintf(Escape, sizeof(Escape), "\\x%02X", U);
      Out += Escape;
    } else {
      Out += C;
    }
  }
  return Out;
}

}  // namespace peim::peisim
