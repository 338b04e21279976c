#include "tools/peisim/trace/cmos_dump_text.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/trace/cmos_dump.h"

namespace peim::peisim {
namespace {

constexpr int kHex = 16;
constexpr int kOctal = 8;
constexpr int kDecimal = 10;
constexpr size_t kBitsPerByte = 8;
constexpr uint8_t kByteMask = 0xFF;

// How the groups after a bare offset (hexdump, od: no ':') encode bytes. A
// group of more than one byte is a word, printed by a little-endian machine.
struct GroupLayout {
  size_t Digits;
  int Radix;
  size_t Bytes;
  const char* Name;
};
constexpr GroupLayout kGroupLayouts[] = {
    {2, kHex, 1, "hex bytes"},
    {4, kHex, 2, "16-bit hex words (as from hexdump or od -x)"},
    {6, kOctal, 2, "16-bit octal words (as from od)"},
};

// xxd prints an 8-digit offset with ':' and ends the hex with two blanks
// before its text column.
constexpr size_t kXxdOffsetDigits = 8;
constexpr std::string_view kXxdTextGap = "  ";
// xxd's default groups: two bytes, in the order they lie.
constexpr size_t kXxdWidestByteGroup = 4;
// Everything after one of these is a text column or a comment.
constexpr std::string_view kColumnStarts = "#|>";

// Offsets without ':' or '0x' may be hex (hexdump), octal (od) or decimal
// (od -A d): tried in this order, the first that fits the whole dump wins.
constexpr int kBareOffsetRadixes[] = {kHex, kOctal, kDecimal};

constexpr const char* kGiveBytes = "give bytes: hexdump -C FILE, xxd FILE or od -A x -t x1 FILE";

// One line of the dump as read: its offset as written and the bytes it holds.
struct Row {
  size_t Line = 0;
  std::string Offset;      // digits as written; empty: none
  bool HexOffset = false;  // ':' or a 0x prefix says hexadecimal
  bool Star = false;       // '*': the row before repeats up to the next offset
  bool Words = false;      // read from words, whose last may be padded
  std::vector<uint8_t> Bytes;
};

bool HasHexPrefix(std::string_view Token) {
  return Token.size() > 2 && Token[0] == '0' && (Token[1] == 'x' || Token[1] == 'X');
}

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

std::string OffsetName(size_t Value, int Radix) {
  if (Radix == kHex) return Hex(Value);
  std::ostringstream Text;
  if (Radix == kOctal) Text << '0' << std::oct << Value << " (octal)";
  if (Radix == kDecimal) Text << Value << " (decimal)";
  return Text.str();
}

const GroupLayout* FindLayout(size_t DigitCount) {
  for (const auto& Layout : kGroupLayouts) {
    if (Layout.Digits == DigitCount) return &Layout;
  }
  return nullptr;
}

// Reads the lines one by one; the layout of groups after bare offsets is
// fixed by the first such line.
class RowReader {
 public:
  explicit RowReader(std::string Source) : source_(std::move(Source)) {}

  std::optional<Row> Read(std::string_view View, size_t Line);

 private:
  std::string Where(size_t Line) const { return AtLine(source_, Line, ""); }
  void TakeGroups(Row& R, const std::vector<std::string_view>& Groups);
  void TakeHexRuns(Row& R, const std::vector<std::string_view>& Runs);

  std::string source_;
  bool saw_offset_ = false;
  const GroupLayout* layout_ = nullptr;
  size_t layout_line_ = 0;
};

std::optional<Row> RowReader::Read(std::string_view View, size_t Line) {
  if (auto Column = View.find_first_of(kColumnStarts); Column != std::string_view::npos) {
    View = View.substr(0, Column);
  }
  std::vector<std::string_view> Tokens = Tokenize(View);
  if (Tokens.empty()) return std::nullopt;
  Row R;
  R.Line = Line;
  if (Tokens.size() == 1 && Tokens[0] == "*") {
    if (!saw_offset_) {
      throw InputError(Where(Line) +
                       "'*' stands for repeated rows, which only offsets can count: keep the offsets, or list "
                       "every row (od -v, hexdump -v)");
    }
    R.Star = true;
    return R;
  }
  std::string_view First = Tokens.front();
  bool Colon = First.back() == ':';
  if (Colon) First.remove_suffix(1);
  bool Prefixed = HasHexPrefix(First);
  if (Prefixed) First.remove_prefix(2);
  // An offset ends in ':' or is not a two-digit byte; a lone one closes an od or hexdump listing.
  bool AllHexDigits =
      std::all_of(First.begin(), First.end(), [](char C) { return std::isxdigit(static_cast<unsigned char>(C)); });
  bool IsOffset = Colon || (AllHexDigits && First.size() != 2 && (Tokens.size() > 1 || saw_offset_));
  if (!IsOffset) {
    TakeHexRuns(R, Tokens);
    return R;
  }
  if (!AllHexDigits || First.empty())
    throw InputError(Where(Line) + "malformed offset \"" + std::string(Tokens[0]) + "\"");
  R.Offset = std::string(First);
  R.HexOffset = Colon || Prefixed;
  saw_offset_ = true;
  std::vector<std::string_view> Data(Tokens.begin() + 1, Tokens.end());
  if (Colon && First.size() == kXxdOffsetDigits) {
    // xxd: the hex ends where its text column begins, which may look like hex.
    std::string_view Rest = View.substr(View.find(Tokens[0]) + Tokens[0].size());
    Rest.remove_prefix(std::min(Rest.find_first_not_of(' '), Rest.size()));
    Data = Tokenize(Rest.substr(0, Rest.find(kXxdTextGap)));
    // xxd -e prints little-endian 32-bit words ("03020100"), xxd -g 4 the
    // same digits as bytes in order: nothing in the line tells which.
    for (std::string_view Group : Data) {
      if (Group.size() <= kXxdWidestByteGroup) continue;
      throw InputError(Where(Line) + "groups of " + std::to_string(Group.size()) + " digits (\"" + std::string(Group) +
                       "\") may be little-endian words (xxd -e) or bytes in order (xxd -g 4); " + kGiveBytes);
    }
  }
  // Hand-written lines may prefix their bytes: "0000 0x00 0x01".
  bool PrefixedData = std::any_of(Data.begin(), Data.end(), HasHexPrefix);
  if (R.HexOffset || PrefixedData) {
    TakeHexRuns(R, Data);
  } else {
    TakeGroups(R, Data);
  }
  return R;
}

// Hex digits in pairs, bytes in the order written ("00 01", "0001", "0x00").
void RowReader::TakeHexRuns(Row& R, const std::vector<std::string_view>& Runs) {
  for (std::string_view Token : Runs) {
    std::string_view Digits = HasHexPrefix(Token) ? Token.substr(2) : Token;
    auto Bytes = Digits.size() % 2 == 0 ? ParseHexBytes(Digits) : std::nullopt;
    if (!Bytes || Digits.empty()) throw InputError(Where(R.Line) + "malformed hex byte \"" + std::string(Token) + "\"");
    R.Bytes.insert(R.Bytes.end(), Bytes->begin(), Bytes->end());
  }
}

// Groups after a bare offset: all of one width, which names the layout.
void RowReader::TakeGroups(Row& R, const std::vector<std::string_view>& Groups) {
  for (std::string_view Group : Groups) {
    const GroupLayout* Layout = FindLayout(Group.size());
    if (Layout == nullptr) {
      throw InputError(Where(R.Line) + "groups of " + std::to_string(Group.size()) + " digits after an offset (\"" +
                       std::string(Group) + "\") are no dump layout peisim reads; " + kGiveBytes);
    }
    if (layout_ == nullptr) {
      layout_ = Layout;
      layout_line_ = R.Line;
    }
    if (Layout != layout_) {
      throw InputError(Where(R.Line) + "\"" + std::string(Group) + "\" is not one of the " + layout_->Name +
                       " of line " + std::to_string(layout_line_));
    }
    auto Value = ParseDigits(Group, Layout->Radix);
    if (!Value || *Value >> (kBitsPerByte * Layout->Bytes) != 0) {
      throw InputError(Where(R.Line) + "\"" + std::string(Group) + "\" is not one of the " + Layout->Name);
    }
    for (size_t B = 0; B < Layout->Bytes; ++B) {
      R.Bytes.push_back(static_cast<uint8_t>((*Value >> (kBitsPerByte * B)) & kByteMask));
      R.Words = Layout->Bytes > 1;
    }
  }
}

// Lays the rows out with their offsets read in one radix.
class Assembler {
 public:
  Assembler(const std::string& Source, int Radix) : source_(Source), radix_(Radix) {}

  // Throws InputError; Reached() then tells how far the rows fitted.
  DumpText Assemble(const std::vector<Row>& Rows);
  size_t Reached() const { return reached_; }

 private:
  void TakeOffset(const Row& R);
  void CheckSize(const Row& R) const;

  const std::string& source_;
  int radix_;
  size_t reached_ = 0;
  DumpText dump_;
  std::optional<size_t> base_;
  std::vector<uint8_t> last_row_;
  bool last_row_words_ = false;
  bool repeat_ = false;
};

DumpText Assembler::Assemble(const std::vector<Row>& Rows) {
  for (const Row& R : Rows) {
    if (R.Star) {
      repeat_ = true;
    } else {
      if (!R.Offset.empty()) {
        TakeOffset(R);
      } else if (!base_) {
        base_ = 0;
      }
      if (!R.Bytes.empty()) {
        if (repeat_) throw InputError(AtLine(source_, R.Line, "'*' must be followed by an offset"));
        dump_.Bytes.insert(dump_.Bytes.end(), R.Bytes.begin(), R.Bytes.end());
        last_row_ = R.Bytes;
        last_row_words_ = R.Words;
        CheckSize(R);
      }
    }
    ++reached_;
  }
  if (repeat_) throw InputError(source_ + ": '*' at the end without a closing offset");
  if (dump_.Bytes.empty()) throw InputError(source_ + ": no hex bytes found");
  dump_.Base = base_.value_or(0);
  if (!FitsCmosDump(dump_.Bytes.size(), dump_.Base)) {
    throw InputError(source_ + ": " + CmosDumpSizeProblem(dump_.Bytes.size(), dump_.Base));
  }
  ++reached_;
  return dump_;
}

void Assembler::CheckSize(const Row& R) const {
  if (dump_.Bytes.size() > kTraceBankSize) {
    throw InputError(AtLine(source_, R.Line, "more than 256 bytes; a CMOS dump holds 256 or 128"));
  }
}

void Assembler::TakeOffset(const Row& R) {
  std::string Where = AtLine(source_, R.Line, "");
  auto Parsed = ParseDigits(R.Offset, radix_);
  if (!Parsed) {
    throw InputError(Where + "malformed offset \"" + R.Offset + "\"" + (radix_ == kHex ? "" : " in this radix"));
  }
  size_t Offset = *Parsed;
  if (!base_) {
    if (Offset != 0 && Offset != kUpperBankOffset) {
      throw InputError(Where + "dump starts at offset " + OffsetName(Offset, radix_) + "; expected " +
                       OffsetName(0, radix_) + " or " + OffsetName(kUpperBankOffset, radix_));
    }
    base_ = Offset;
  }
  size_t Expected = *base_ + dump_.Bytes.size();
  if (repeat_) {
    size_t Width = last_row_.size();
    if (Width == 0 || Offset < Expected || (Offset - Expected) % Width != 0) {
      throw InputError(Where + "'*' does not repeat whole rows up to offset " + OffsetName(Offset, radix_));
    }
    for (; Expected < Offset; Expected += Width) {
      dump_.Bytes.insert(dump_.Bytes.end(), last_row_.begin(), last_row_.end());
      CheckSize(R);
    }
    repeat_ = false;
  }
  // A word dump of an odd number of bytes pads its last word; the closing
  // offset tells the true end.
  if (Offset + 1 == Expected && last_row_words_ && R.Bytes.empty()) {
    dump_.Bytes.pop_back();
    --Expected;
  }
  if (Offset != Expected) {
    throw InputError(Where + "offset " + OffsetName(Offset, radix_) +
                     " does not follow the bytes before it (expected " + OffsetName(Expected, radix_) + ")");
  }
}

}  // namespace

DumpText ParseDumpText(std::string_view Text, const std::string& Source) {
  RowReader Reader(Source);
  std::vector<Row> Rows;
  bool HexOnly = false;
  size_t LineNumber = 0;
  std::istringstream Lines{std::string(Text)};
  for (std::string Line; std::getline(Lines, Line);) {
    if (auto R = Reader.Read(Line, ++LineNumber)) {
      HexOnly = HexOnly || R->HexOffset;
      Rows.push_back(std::move(*R));
    }
  }
  // The radix that fits, else the complaint of the one that fitted furthest.
  std::optional<InputError> Furthest;
  size_t FurthestReached = 0;
  for (int Radix : kBareOffsetRadixes) {
    if (HexOnly && Radix != kHex) break;
    Assembler Layout(Source, Radix);
    try {
      return Layout.Assemble(Rows);
    } catch (const InputError& Error) {
      if (!Furthest || Layout.Reached() > FurthestReached) {
        Furthest = Error;
        FurthestReached = Layout.Reached();
      }
    }
  }
  throw *Furthest;
}

}  // namespace peim::peisim
