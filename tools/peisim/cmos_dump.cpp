#include "cmos_dump.h"

#include <cctype>
#include <optional>
#include <sstream>
#include <vector>

#include "file_bytes.h"
#include "input_error.h"
#include "value_text.h"

namespace peim::peisim {
namespace {

constexpr size_t kMaxDumpFile = 1024 * 1024;

bool LooksLikeText(std::string_view Bytes) {
  for (char C : Bytes) {
    auto U = static_cast<unsigned char>(C);
    if (U == '\n' || U == '\r' || U == '\t') continue;
    if (U < 0x20 || U >= 0x7F) return false;
  }
  return true;
}

bool IsHex(std::string_view Token) {
  if (Token.empty()) return false;
  for (char C : Token) {
    if (!std::isxdigit(static_cast<unsigned char>(C))) return false;
  }
  return true;
}

std::string_view StripPrefix(std::string_view Token) {
  if (Token.size() > 2 && Token[0] == '0' && (Token[1] == 'x' || Token[1] == 'X')) Token.remove_prefix(2);
  return Token;
}

CmosDump Place(const std::vector<uint8_t>& Bytes, size_t Base, bool Text, const std::string& Source) {
  CmosDump Dump;
  Dump.Text = Text;
  if (Base == 0 && Bytes.size() == kTraceBankSize) {
    std::copy(Bytes.begin(), Bytes.end(), Dump.Bank.begin());
    return Dump;
  }
  if (Bytes.size() == kUpperBankSize && (Base == 0 || Base == kUpperBankOffset)) {
    std::copy(Bytes.begin(), Bytes.end(), Dump.Bank.begin() + kUpperBankOffset);
    Dump.UpperOnly = true;
    return Dump;
  }
  throw InputError(Source + ": " + std::to_string(Bytes.size()) + " bytes" +
                   (Base != 0 ? " from offset " + Hex(Base) : std::string()) +
                   "; a CMOS dump holds 256 bytes (0x00-0xFF) or the upper 128 (0x80-0xFF)");
}

CmosDump ParseText(std::string_view Content, const std::string& Source) {
  std::vector<uint8_t> Bytes;
  std::optional<size_t> Base;
  bool SawOffset = false;
  size_t LineNumber = 0;
  std::istringstream Lines{std::string(Content)};
  std::string Line;
  while (std::getline(Lines, Line)) {
    ++LineNumber;
    std::string_view View(Line);
    if (auto Hash = View.find('#'); Hash != std::string_view::npos) View = View.substr(0, Hash);
    if (auto Bar = View.find('|'); Bar != std::string_view::npos) View = View.substr(0, Bar);  // hexdump -C text
    std::vector<std::string_view> Tokens;
    for (size_t I = 0; I < View.size();) {
      while (I < View.size() && std::isspace(static_cast<unsigned char>(View[I]))) ++I;
      size_t End = I;
      while (End < View.size() && !std::isspace(static_cast<unsigned char>(View[End]))) ++End;
      if (End > I) Tokens.push_back(View.substr(I, End - I));
      I = End;
    }
    if (Tokens.empty()) continue;
    std::string_view First = Tokens.front();
    bool HasColon = First.back() == ':';
    if (HasColon) First.remove_suffix(1);
    First = StripPrefix(First);
    bool IsOffset = HasColon || (Tokens.size() > 1 && First.size() != 2);
    size_t From = 0;
    if (IsOffset) {
      auto Offset = IsHex(First) ? ParseUnsigned("0x" + std::string(First)) : std::nullopt;
      if (!Offset) throw InputError(AtLine(Source, LineNumber, "malformed offset \"" + std::string(Tokens[0]) + "\""));
      if (!Base) {
        if (*Offset != 0 && *Offset != kUpperBankOffset) {
          throw InputError(
              AtLine(Source, LineNumber, "dump starts at offset " + Hex(*Offset) + "; expected 0x00 or 0x80"));
        }
        Base = *Offset;
      }
      if (*Offset != *Base + Bytes.size()) {
        throw InputError(AtLine(Source, LineNumber,
                                "offset " + Hex(*Offset) + " does not follow the bytes before it (expected " +
                                    Hex(*Base + Bytes.size()) + ")"));
      }
      From = 1;
      SawOffset = true;
    } else if (!Base) {
      Base = 0;
    }
    for (size_t T = From; T < Tokens.size(); ++T) {
      std::string_view Token = StripPrefix(Tokens[T]);
      if (!IsHex(Token) || Token.size() % 2 != 0) {
        throw InputError(AtLine(Source, LineNumber, "malformed hex byte \"" + std::string(Tokens[T]) + "\""));
      }
      auto Parsed = ParseHexBytes(Token);
      Bytes.insert(Bytes.end(), Parsed->begin(), Parsed->end());
      if (Bytes.size() > kTraceBankSize) {
        throw InputError(AtLine(Source, LineNumber, "more than 256 bytes; a CMOS dump holds 256 or 128"));
      }
    }
  }
  if (Bytes.empty()) throw InputError(Source + ": no hex bytes found");
  if (SawOffset && *Base == 0 && Bytes.size() == kUpperBankSize) {
    throw InputError(Source + ": 128 bytes from offset 0x00 are the lower half; the trace lives in 0x80-0xFF");
  }
  return Place(Bytes, Base.value_or(0), true, Source);
}

}  // namespace

CmosDump ParseCmosDump(std::string_view Content, const std::string& SourceName) {
  bool BinarySize = Content.size() == kTraceBankSize || Content.size() == kUpperBankSize;
  if (LooksLikeText(Content)) {
    try {
      return ParseText(Content, SourceName);
    } catch (const InputError&) {
      if (!BinarySize) throw;
    }
  }
  if (!BinarySize) {
    throw InputError(SourceName + ": " + std::to_string(Content.size()) +
                     " bytes of binary; a binary CMOS dump holds 256 or 128 bytes");
  }
  std::vector<uint8_t> Bytes(Content.begin(), Content.end());
  return Place(Bytes, 0, false, SourceName);
}

CmosDump ReadCmosDump(const std::filesystem::path& Path) {
  std::vector<uint8_t> Bytes = ReadFileBytes(Path, kMaxDumpFile);
  std::string Content(Bytes.begin(), Bytes.end());
  return ParseCmosDump(Content, Path.string());
}

}  // namespace peim::peisim
