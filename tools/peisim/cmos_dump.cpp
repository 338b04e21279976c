/*
 * Turns a CMOS dump, binary or hex listing, into a bank of 256 bytes, with a half dump placed at
 * 0x80-0xFF. ParseCmosDump tries printable content as a listing first and falls back to binary
 * only at an exact binary size. For a listing, TakeLine adds each line to one shared TextDump, and
 * TakeOffset checks the offsets and expands repeated rows. Both forms end in Place, which accepts
 * only a whole bank or an upper half.
 */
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

// Empty content counts as text, so an empty file is reported as having no hex bytes.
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
  // A bare "0x" keeps its prefix and so fails the hex check later, instead of becoming an empty
  // token.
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
  // Base 0 is accepted for 128 bytes because binary files and listings without offsets carry no
  // position. A listing that itself states offset 0 for them has already been refused in
  // ParseText.
  if (Bytes.size() == kUpperBankSize && (Base == 0 || Base == kUpperBankOffset)) {
    std::copy(Bytes.begin(), Bytes.end(), Dump.Bank.begin() + kUpperBankOffset);
    Dump.UpperOnly = true;
    return Dump;
  }
  throw InputError(Source + ": " + std::to_string(Bytes.size()) + " bytes" +
                   (Base != 0 ? " from offset " + Hex(Base) : std::string()) +
                   "; a CMOS dump holds 256 bytes (0x00-0xFF) or the upper 128 (0x80-0xFF)");
}

// What the lines read so far amount to.
struct TextDump {
  std::vector<uint8_t> Bytes;
  std::optional<size_t> Base;  // offset of the first byte
  bool SawOffset = false;
  std::vector<uint8_t> LastRow;  // for '*' (hexdump and od: rows repeated until the next offset)
  bool Repeat = false;
};

// The tokens are views into the line, so they are valid only as long as its text is.
std::vector<std::string_view> Tokenize(std::string_view View) {
  std::vector<std::string_view> Tokens;
  for (size_t I = 0; I < View.size();) {
    while (I < View.size() && std::isspace(static_cast<unsigned char>(View[I]))) ++I;
    size_t End = I;
    while (End < View.size() && !std::isspace(static_cast<unsigned char>(View[End]))) ++End;
    if (End > I) Tokens.push_back(View.substr(I, End - I));
    I = End;
  }
  return Tokens;
}

void CheckSize(const TextDump& Dump, const std::string& Where) {
  if (Dump.Bytes.size() > kTraceBankSize) throw InputError(Where + "more than 256 bytes; a CMOS dump holds 256 or 128");
}

void TakeOffset(TextDump& Dump, size_t Offset, const std::string& Where) {
  // The first offset fixes where the dump starts; later ones are measured from it.
  if (!Dump.Base) {
    if (Offset != 0 && Offset != kUpperBankOffset) {
      throw InputError(Where + "dump starts at offset " + Hex(Offset) + "; expected 0x00 or 0x80");
    }
    Dump.Base = Offset;
  }
  // How often a row repeats is known only once the next offset arrives. With base 0, 16 bytes so
  // far and a last row of 16, offset 0x40 lies 48 bytes ahead and adds three rows.
  if (Dump.Repeat) {
    size_t Row = Dump.LastRow.size();
    size_t Expected = *Dump.Base + Dump.Bytes.size();
    if (Row == 0 || Offset < Expected || (Offset - Expected) % Row != 0) {
      throw InputError(Where + "'*' does not repeat whole rows up to offset " + Hex(Offset));
    }
    for (; Expected < Offset; Expected += Row) {
      Dump.Bytes.insert(Dump.Bytes.end(), Dump.LastRow.begin(), Dump.LastRow.end());
      // Checked after each row, so a huge offset stops just past 256 bytes instead of filling
      // memory.
      CheckSize(Dump, Where);
    }
    Dump.Repeat = false;
  }
  size_t Expected = *Dump.Base + Dump.Bytes.size();
  if (Offset != Expected) {
    throw InputError(Where + "offset " + Hex(Offset) + " does not follow the bytes before it (expected " +
                     Hex(Expected) + ")");
  }
  Dump.SawOffset = true;
}

void TakeLine(TextDump& Dump, std::string_view View, const std::string& Where) {
  if (auto Hash = View.find('#'); Hash != std::string_view::npos) View = View.substr(0, Hash);
  if (auto Bar = View.find('|'); Bar != std::string_view::npos) View = View.substr(0, Bar);  // hexdump -C text
  std::vector<std::string_view> Tokens = Tokenize(View);
  if (Tokens.empty()) return;
  if (Tokens.size() == 1 && Tokens[0] == "*") {
    if (!Dump.SawOffset) throw InputError(Where + "'*' needs offsets on the lines");
    Dump.Repeat = true;
    return;
  }
  // The first token decides how the line is read. "80:" and "0000080 ff" start with offsets, while
  // "ff 00" is all data. A lone "0123" is data before any offset was seen and a closing offset
  // after one.
  std::string_view First = Tokens.front();
  bool HasColon = First.back() == ':';
  if (HasColon) First.remove_suffix(1);
  First = StripPrefix(First);
  // An offset ends in ':' or is not a two-digit byte; a lone one closes an od or hexdump listing.
  bool IsOffset = HasColon || (First.size() != 2 && (Tokens.size() > 1 || Dump.SawOffset));
  size_t From = 0;
  if (IsOffset) {
    // Offsets are hex with or without a prefix: StripPrefix took it off, and it is put back here
    // so that "0080" is read as 0x80.
    auto Offset = IsHex(First) ? ParseUnsigned("0x" + std::string(First)) : std::nullopt;
    if (!Offset) throw InputError(Where + "malformed offset \"" + std::string(Tokens[0]) + "\"");
    TakeOffset(Dump, *Offset, Where);
    From = 1;
  } else if (!Dump.Base) {
    Dump.Base = 0;
  }
  std::vector<uint8_t> Row;
  for (size_t T = From; T < Tokens.size(); ++T) {
    std::string_view Token = StripPrefix(Tokens[T]);
    // A token may hold several bytes, such as "80ff" for 80 and ff, but not half a byte. Parsed is
    // used below without a test, so both conditions must be checked first.
    if (!IsHex(Token) || Token.size() % 2 != 0) {
      throw InputError(Where + "malformed hex byte \"" + std::string(Tokens[T]) + "\"");
    }
    auto Parsed = ParseHexBytes(Token);
    Row.insert(Row.end(), Parsed->begin(), Parsed->end());
  }
  // A line with only an offset closes a listing: it adds no bytes, and TakeOffset has already
  // checked it and expanded a pending '*'.
  if (Row.empty()) return;
  if (Dump.Repeat) throw InputError(Where + "'*' must be followed by an offset");
  Dump.Bytes.insert(Dump.Bytes.end(), Row.begin(), Row.end());
  Dump.LastRow = std::move(Row);
  CheckSize(Dump, Where);
}

CmosDump ParseText(std::string_view Content, const std::string& Source) {
  TextDump Dump;
  size_t LineNumber = 0;
  std::istringstream Lines{std::string(Content)};
  for (std::string Line; std::getline(Lines, Line);) {
    ++LineNumber;
    TakeLine(Dump, Line, AtLine(Source, LineNumber, ""));
  }
  if (Dump.Repeat) throw InputError(Source + ": '*' at the end without a closing offset");
  if (Dump.Bytes.empty()) throw InputError(Source + ": no hex bytes found");
  if (Dump.SawOffset && *Dump.Base == 0 && Dump.Bytes.size() == kUpperBankSize) {
    throw InputError(Source + ": 128 bytes from offset 0x00 are the lower half; the trace lives in 0x80-0xFF");
  }
  return Place(Dump.Bytes, Dump.Base.value_or(0), true, Source);
}

}  // namespace

CmosDump ParseCmosDump(std::string_view Content, const std::string& SourceName) {
  bool BinarySize = Content.size() == kTraceBankSize || Content.size() == kUpperBankSize;
  if (LooksLikeText(Content)) {
    // Printable content of 128 or 256 bytes could be either form, so a failed parse there means
    // binary. At any other size binary is ruled out, and the parser's own error, which can name
    // the line, is passed on.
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
