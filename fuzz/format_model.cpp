// The format model: one pass over the format, a field per character or
// directive, each field's text chosen by its conversion and laid out by the
// documented field rules. Texts are std::string; nothing is shared with the
// engine.
#include "format_model.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "c_printf_peer.h"

namespace peim::fuzz {
namespace {

// Turns a format string and a span of 64-bit slots into the expected text, bounded by a character
// limit. The scanner in ModelFormat collects flags, width and precision into a fresh Field, a
// conversion supplies the text and may change the precision, and WriteField derives the padding
// and appends the result to the Output. One slot index advances from left to right, so a "*" takes
// its value before the conversion that follows it. A directive that CPeerDirective renders goes to
// the Output directly and leaves its Field unwritten.
constexpr uint64_t kSignBit = 0x8000000000000000ULL;
constexpr uint64_t kLow32 = 0xFFFFFFFFULL;
constexpr size_t kValueBufferSize = 38;
constexpr size_t kGroupSize = 3;

// The status names, as the module documents them.
constexpr const char* kWarningNames[] = {"Success",
                                         "Warning Unknown Glyph",
                                         "Warning Delete Failure",
                                         "Warning Write Failure",
                                         "Warning Buffer Too Small",
                                         "Warning Stale Data",
                                         "Warning File System",
                                         "Warning Reset Required"};
// Error codes start at 1, so code 2 is entry 1, "Invalid Parameter". The reserved entries hold the
// places of codes 29 and 30.
constexpr const char* kErrorNames[] = {"Load Error",           "Invalid Parameter",  "Unsupported",
                                       "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
                                       "Device Error",         "Write Protected",    "Out of Resources",
                                       "Volume Corrupt",       "Volume Full",        "No Media",
                                       "Media changed",        "Not Found",          "Access Denied",
                                       "No Response",          "No mapping",         "Time out",
                                       "Not started",          "Already started",    "Aborted",
                                       "ICMP Error",           "TFTP Error",         "Protocol Error",
                                       "Incompatible Version", "Security Violation", "CRC Error",
                                       "End of Media",         "Reserved (29)",      "Reserved (30)",
                                       "End of File",          "Invalid Language",   "Compromised Data",
                                       "IP Address Conflict",  "HTTP Error"};
constexpr size_t kWarningCount = sizeof(kWarningNames) / sizeof(kWarningNames[0]);
constexpr size_t kErrorCount = sizeof(kErrorNames) / sizeof(kErrorNames[0]);

// One field as the conversions leave it for the field writer.
struct Field {
  bool LeftAlign = false, ForceSign = false, SpaceSign = false, Group = false, Wide = false, ZeroFill = false;
  bool WidthGiven = false, PrecisionGiven = false;
  uint64_t Width = 0;
  uint64_t Precision = 1;
  // The text: for a number its digits (separators included) without the
  // prefix; otherwise the characters up to the first terminator.
  std::string Text;
  bool Number = false;
  char Prefix = 0;
};

class Output {
 public:
  explicit Output(size_t Limit) : limit_(Limit) {}
  bool Full() const { return text_.size() >= limit_; }
  // A negative Repeat writes nothing, which WriteField relies on when a text is longer than its
  // width. A huge one ends at the limit.
  void Put(char C, int64_t Repeat = 1) {
    for (int64_t I = 0; I < Repeat && !Full(); ++I) text_.push_back(C);
  }
  void Put(std::string_view S) {
    for (char C : S) Put(C);
  }
  std::string Take() { return std::move(text_); }

 private:
  size_t limit_;
  std::string text_;
};

uint64_t SlotAt(std::span<const uint64_t> Slots, size_t Index) { return Index < Slots.size() ? Slots[Index] : 0; }

std::string Printed(const char* Format, auto... Values) {
  char Text[kValueBufferSize * 2];
  std::snprintf(Text, sizeof(Text), Format, Values...);
  return std::string(Text).substr(0, kValueBufferSize - 1);
}

std::string AsciiAt(uint64_t Pointer) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(Pointer)); }

// Reads byte pairs, so the address need not be even. The zero test covers all 16 bits: unit 0x0100
// does not end the text but adds a zero character.
std::string Ucs2At(uint64_t Pointer) {
  const auto* Bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Pointer));
  std::string Out;
  for (size_t I = 0;; I += 2) {
    const uint16_t Unit = static_cast<uint16_t>(Bytes[I] | Bytes[I + 1] << 8);
    if (Unit == 0) return Out;
    Out.push_back(static_cast<char>(Unit & 0xFF));
  }
}

uint64_t LoadLittle(const uint8_t* Bytes, size_t Count) {
  uint64_t V = 0;
  for (size_t I = Count; I-- > 0;) V = V << 8 | Bytes[I];
  return V;
}

std::string GuidText(uint64_t Pointer) {
  const auto* G = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Pointer));
  return Printed("%08llX-%04llX-%04llX-%02X%02X-%02X%02X%02X%02X%02X%02X", (unsigned long long)LoadLittle(G, 4),
                 (unsigned long long)LoadLittle(G + 4, 2), (unsigned long long)LoadLittle(G + 6, 2), G[8], G[9], G[10],
                 G[11], G[12], G[13], G[14], G[15]);
}

std::string TimeText(uint64_t Pointer) {
  const auto* T = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Pointer));
  return Printed("%02d/%02d/%04d  %02d:%02d", T[2], T[3], static_cast<int>(LoadLittle(T, 2)), T[4], T[5]);
}

// Without the top bit, 0 to 7 pick a warning name; with it, 1 to 35 pick an error name. The rest,
// including the top bit alone, print their low 32 bits as eight hex digits.
std::string StatusText(uint64_t Status) {
  if ((Status & kSignBit) == 0 && Status < kWarningCount) return kWarningNames[Status];
  const uint64_t Index = Status & ~kSignBit;
  if ((Status & kSignBit) != 0 && Index >= 1 && Index <= kErrorCount) return kErrorNames[Index - 1];
  return Printed("%08X", static_cast<unsigned>(Status & kLow32));
}

// The documented integer conversion, from the already-read flags.
void Integer(Field& F, char Conversion, uint64_t Slot) {
  const bool Unsigned = Conversion == 'u';
  const bool Hex = Conversion == 'x' || Conversion == 'X' || Conversion == 'p';
  if (Unsigned) F.ForceSign = false;
  if (Conversion == 'X') F.ZeroFill = true;
  if (Conversion == 'p') {
    F.ForceSign = F.SpaceSign = false;
    F.Wide = F.ZeroFill = true;
  }
  // Sign extension lets one 64-bit test find negative values of both sizes. Narrow hex and
  // unsigned values are masked back below, or 0xFFFFFFFF would print as sixteen F digits in hex.
  uint64_t Value = F.Wide ? Slot : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Slot & kLow32)));
  F.Prefix = F.ForceSign ? '+' : F.SpaceSign ? ' ' : 0;
  bool Group = F.Group;
  if (Hex) {
    Group = false;
    if (!F.Wide) Value &= kLow32;
  } else {
    if (F.Group) {
      // Grouping overrides zero fill and any precision, so no fill zeros stand in front of the
      // grouped digits and a zero value still prints "0".
      F.ZeroFill = false;
      F.Precision = 1;
    }
    if (!Unsigned && static_cast<int64_t>(Value) < 0) {
      F.Prefix = '-';
      Value = 0 - Value;
    } else if (Unsigned && !F.Wide) {
      Value &= kLow32;
    }
  }
  std::string Digits;
  if (!(Value == 0 && F.Precision == 0)) {
    Digits = Hex ? Printed("%llX", (unsigned long long)Value) : Printed("%llu", (unsigned long long)Value);
  }
  if (Group) {
    std::string Grouped;
    for (size_t I = 0; I < Digits.size(); ++I) {
      if (I != 0 && (Digits.size() - I) % kGroupSize == 0) Grouped.push_back(',');
      Grouped.push_back(Digits[I]);
    }
    Digits = Grouped;
  }
  F.Text = Digits;
  // WriteField counts the sign as part of the precision, so one more keeps the digits asked for: 5
  // with "+" and precision 3 becomes +005.
  if (F.Prefix != 0) ++F.Precision;
  F.Number = true;
  // This must follow the increment, because the width already has room for the sign: -42 under
  // "%05d" gets precision 5, hence two zeros, and comes out as -0042.
  if (F.ZeroFill && F.WidthGiven && !F.PrecisionGiven && !F.LeftAlign) F.Precision = F.Width;
}

void WriteField(Output& Out, const Field& F) {
  uint64_t Count = F.Text.size() + (F.Number && F.Prefix != 0 ? 1 : 0);
  std::string_view Text = F.Text;
  if (!F.Number && F.PrecisionGiven && Count > F.Precision) {
    Count = F.Precision;
    Text = Text.substr(0, Count);
  }
  const uint64_t Precision = F.Precision > Count ? F.Precision : Count;
  // Unsigned wrap and the cast give a negative count when the text exceeds the width: width 3 and
  // 5 characters give -2, so no padding is written.
  const auto Pad = static_cast<int64_t>(F.Width - Precision);
  const auto Fill = static_cast<int64_t>(Precision - Count);
  if (F.WidthGiven && !F.LeftAlign) Out.Put(' ', Pad);
  if (F.Number) {
    if (F.Prefix != 0) Out.Put(F.Prefix);
    Out.Put('0', Fill);
  } else {
    // A text is filled on its left even when left-aligned: "ab" with width 6 and precision 4 gets
    // two spaces on each side.
    Out.Put(' ', Fill);
  }
  Out.Put(Text);
  if (F.WidthGiven && F.LeftAlign) Out.Put(' ', Pad);
}

// A text field: the characters up to the first zero (a UCS-2 unit written as
// its low 8 bits may be zero and is written all the same).
void TextField(Field& F, std::string Text) { F.Text = std::move(Text); }

}  // namespace

std::string ModelFormat(const char* Format, std::span<const uint64_t> Slots, size_t Limit, size_t* PeerDirectives) {
  Output Out(Limit);
  size_t Slot = 0;
  const size_t Length = std::strlen(Format);
  auto At = [&](size_t I) { return I < Length ? Format[I] : '\0'; };
  // A full Output ends the pass, so later directives take no slots and are not counted for the
  // peer.
  for (size_t I = 0; I < Length && !Out.Full(); ++I) {
    Field F;
    const char C = Format[I];
    auto LineEnd = [&](char First) {
      if (First == '\n') {
        TextField(F, "\r\n");
        if (At(I + 1) == '\r') ++I;
      } else if (At(I + 1) == '\n') {
        TextField(F, "\r\n");
        ++I;
      } else {
        TextField(F, "\r");
      }
    };
    if (C == '\n' || C == '\r') {
      LineEnd(C);
      WriteField(Out, F);
      continue;
    }
    if (C != '%') {
      TextField(F, std::string(1, C));
      WriteField(Out, F);
      continue;
    }
    const size_t Start = I;
    bool ByPeer = false;
    for (++I;; ++I) {
      const char D = At(I);
      if (D == ' ') {
        F.SpaceSign = true;
      } else if (D == '+') {
        F.ForceSign = true;
      } else if (D == ',') {
        F.Group = true;
      } else if (D == '-') {
        F.LeftAlign = true;
      } else if (D == '.') {
        F.PrecisionGiven = true;
      } else if (D == 'l' || D == 'L') {
        F.Wide = true;
      } else if (D == '*') {
        const uint64_t V = SlotAt(Slots, Slot++);
        if (F.PrecisionGiven) {
          F.Precision = V;
        } else {
          F.Width = V;
          F.WidthGiven = true;
        }
      } else if (D >= '0' && D <= '9') {
        // Only a zero at the start of a digit run gets here, since the loop below takes the
        // others: "%08d" asks for zero fill, "%10d" does not.
        if (D == '0' && !F.PrecisionGiven) F.ZeroFill = true;
        uint64_t V = 0;
        while (At(I) >= '0' && At(I) <= '9') V = V * 10 + static_cast<uint64_t>(At(I++) - '0');
        --I;
        if (F.PrecisionGiven) {
          F.Precision = V;
        } else {
          F.Width = V;
          F.WidthGiven = true;
        }
      } else if (D == '\0') {
        // A format that ends inside a directive writes just its width in spaces; with the default
        // precision of 1 a bare "%" would add a space.
        F.Precision = 0;
        --I;
        break;
      } else {
        const std::string_view Directive(Format + Start, I - Start + 1);
        const char Conversion = D;
        if (Conversion == '\n' || Conversion == '\r') {
          LineEnd(Conversion);
          break;
        }
        const bool ReadsSlot = std::string_view("duxXpasScgtr").find(Conversion) != std::string_view::npos;
        // The slot is taken before the peer is asked, so later directives read the same slots
        // whoever renders this one.
        const uint64_t V = ReadsSlot ? SlotAt(Slots, Slot++) : 0;
        if (ReadsSlot) {
          if (auto Peer = CPeerDirective(Directive, V)) {
            if (PeerDirectives != nullptr) ++*PeerDirectives;
            Out.Put(*Peer);
            ByPeer = true;
            break;
          }
        }
        switch (Conversion) {
          case 'd':
          case 'u':
          case 'x':
          case 'X':
          case 'p':
            Integer(F, Conversion, V);
            break;
          case 'a':
            // The default of 1 would turn an empty string into one space. The 0 does not cut the
            // text, as cutting needs PrecisionGiven.
            if (!F.PrecisionGiven) F.Precision = 0;
            TextField(F, V == 0 ? "<null string>" : AsciiAt(V));
            break;
          case 's':
          case 'S':
            if (!F.PrecisionGiven) F.Precision = 0;
            TextField(F, V == 0 ? "<null string>" : Ucs2At(V));
            break;
          case 'c':
            // The low 16 bits decide whether there is a character, but only 8 are written. Empty
            // text is still filled to the default precision of 1, as one space.
            TextField(F, (V & 0xFFFF) == 0 ? std::string() : std::string(1, static_cast<char>(V & 0xFF)));
            break;
          case 'g':
            TextField(F, V == 0 ? "<null guid>" : GuidText(V));
            break;
          case 't':
            TextField(F, V == 0 ? "<null time>" : TimeText(V));
            break;
          case 'r':
            TextField(F, StatusText(V));
            break;
          default:
            TextField(F, std::string(1, Conversion));
            break;
        }
        break;
      }
    }
    if (!ByPeer) WriteField(Out, F);
  }
  return Out.Take();
}

}  // namespace peim::fuzz
