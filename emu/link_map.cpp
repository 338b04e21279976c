/*
 * Reads a linker map line by line into lookups by name and by RVA and a list of functions with
 * sizes. The order of lines matters: symbols are converted with the preferred base and section
 * table read before them. Function sizes are worked out after the last line, once every start is
 * known. The helpers return views into the current line, so whatever outlives it is copied into
 * strings.
 */
#include "link_map.h"

#include <charconv>
#include <filesystem>
#include <sstream>

namespace peim::emu {
namespace {

constexpr std::string_view kPreferredBaseLine = "Preferred load address is";
constexpr std::string_view kPublicsHeader = "Publics by Value";
constexpr std::string_view kCodeClass = "CODE";

// Carriage returns count as blanks, so a map with CRLF line ends splits the same way. The views
// are valid only as long as the text behind Line.
std::vector<std::string_view> Words(std::string_view Line) {
  std::vector<std::string_view> Out;
  size_t At = 0;
  while (At < Line.size()) {
    while (At < Line.size() && (Line[At] == ' ' || Line[At] == '\t' || Line[At] == '\r')) ++At;
    const size_t Start = At;
    while (At < Line.size() && Line[At] != ' ' && Line[At] != '\t' && Line[At] != '\r') ++At;
    if (At > Start) Out.push_back(Line.substr(Start, At - Start));
  }
  return Out;
}

// "0001:000003c1" -> section 1, offset 0x3c1.
bool SectionOffset(std::string_view Text, uint64_t& Section, uint64_t& Offset) {
  const size_t Colon = Text.find(':');
  if (Colon == std::string_view::npos) return false;
  const auto Number = MapHex(Text.substr(0, Colon));
  const auto At = MapHex(Text.substr(Colon + 1));
  // The outputs are written only after both halves have parsed, so a failure leaves them
  // untouched.
  if (!Number || !At) return false;
  Section = *Number;
  Offset = *At;
  return true;
}

struct MapSection {
  uint64_t Length = 0;
  bool Code = false;
};

// A symbol line after the publics header:
// " 0001:00000688       ?DebugPrint@@YAE_KPEBDZZ   00000001400008a8     debug_print.cpp.obj".
struct SymbolLine {
  uint64_t Section = 0;
  uint64_t Offset = 0;
  std::string_view Symbol;
  uint64_t Address = 0;
};

std::optional<SymbolLine> ReadSymbolLine(const std::vector<std::string_view>& W) {
  SymbolLine Line;
  // Three words are enough; the object file name that follows is not read. Headings fail the
  // number tests and are skipped by the caller.
  if (W.size() < 3 || !SectionOffset(W[0], Line.Section, Line.Offset)) return std::nullopt;
  const auto Address = MapHex(W[2]);
  if (!Address) return std::nullopt;
  Line.Symbol = W[1];
  Line.Address = *Address;
  return Line;
}

}  // namespace

std::string UndecoratedName(std::string_view Symbol) {
  if (Symbol.size() < 2 || Symbol[0] != '?') return std::string(Symbol);
  // In "?DebugPrint@@YAE_KPEBDZZ" the first '@' is at index 11, so the 10 characters after the '?'
  // are kept. With no '@', everything after the '?' is the name.
  const size_t End = Symbol.find('@', 1);
  return std::string(Symbol.substr(1, End == std::string_view::npos ? std::string_view::npos : End - 1));
}

std::optional<uint64_t> MapHex(std::string_view Text) {
  constexpr int kHex = 16;
  uint64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, kHex);
  // from_chars stops at the first character that is no hex digit, so the End test is what rejects
  // "12G" or a "0x" prefix. A value too large for 64 bits comes back as an Error.
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) return std::nullopt;
  return Value;
}

std::optional<LinkMap> LinkMap::Parse(std::string_view Text, std::string& Error) {
  LinkMap Map;
  bool HaveBase = false;
  bool InSymbols = false;
  std::map<uint64_t, MapSection> Sections;
  std::map<uint64_t, uint64_t> SectionRva;  // section number -> RVA of its start
  std::map<uint32_t, MapFunction> Code;
  std::istringstream Lines{std::string(Text)};
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (const size_t At = Line.find(kPreferredBaseLine); At != std::string::npos) {
      const auto Rest = Words(std::string_view(Line).substr(At + kPreferredBaseLine.size()));
      const auto Base = Rest.empty() ? std::nullopt : MapHex(Rest[0]);
      if (Base) Map.preferred_base_ = *Base;
      HaveBase = Base.has_value();
      continue;
    }
    if (Line.find(kPublicsHeader) != std::string::npos) {
      InSymbols = true;
      continue;
    }
    const auto W = Words(Line);
    uint64_t Section = 0;
    uint64_t Offset = 0;
    // The section table: "0001:00000000 000015faH .text CODE".
    if (!InSymbols && W.size() == 4 && SectionOffset(W[0], Section, Offset) && W[1].size() > 1 && W[1].back() == 'H') {
      if (const auto Length = MapHex(W[1].substr(0, W[1].size() - 1)))
        Sections[Section] = {*Length, W[3] == kCodeClass};
      continue;
    }
    const auto Symbol = InSymbols ? ReadSymbolLine(W) : std::nullopt;
    // An address below the base has no RVA, and the unsigned subtraction that follows would wrap.
    if (!Symbol || !HaveBase || Symbol->Address < Map.preferred_base_) continue;
    const auto Rva = static_cast<uint32_t>(Symbol->Address - Map.preferred_base_);
    const std::string Name = UndecoratedName(Symbol->Symbol);
    // emplace keeps the first entry, so the earlier of two symbols with the same name wins, and
    // likewise the earlier name at a shared RVA.
    Map.by_name_.emplace(Name, Rva);
    Map.by_rva_.emplace(Rva, Name);
    const auto Found = Sections.find(Symbol->Section);
    if (Found == Sections.end() || !Found->second.Code || Rva < Symbol->Offset) continue;
    // The table gives no RVA for a section, so it is derived from a symbol: address 0x1400008a8
    // with base 0x140000000 is RVA 0x8a8, and offset 0x688 puts the section start at 0x220.
    SectionRva[Symbol->Section] = Rva - Symbol->Offset;
    Code.emplace(Rva, MapFunction{Name, std::string(Symbol->Symbol), Rva, 0});
  }
  if (!HaveBase) {
    Error = "the map states no preferred load address: not an lld-link map";
    return std::nullopt;
  }
  if (Map.by_name_.empty()) {
    Error = "the map lists no public symbol";
    return std::nullopt;
  }
  // The std::map iterates in RVA order, which the size loop relies on when it looks at the next
  // element.
  for (auto& [Rva, Function] : Code) Map.functions_.push_back(std::move(Function));
  // A function ends where the next one starts, or at the end of its section.
  std::vector<MapFunction>& Out = Map.functions_;
  for (size_t Index = 0; Index < Out.size(); ++Index) {
    // Starting from the function's own RVA gives it size 0 if no known section extent contains it.
    uint64_t End = Out[Index].Rva;
    for (const auto& [Number, Start] : SectionRva) {
      const uint64_t SectionEnd = Start + Sections[Number].Length;
      if (Out[Index].Rva >= Start && Out[Index].Rva < SectionEnd) End = SectionEnd;
    }
    // The nearer bound wins: a function at 0x8a8 followed by one at 0x900 gets 0x58 bytes, even if
    // the section goes on.
    if (Index + 1 < Out.size() && Out[Index + 1].Rva < End) End = Out[Index + 1].Rva;
    Out[Index].Size = static_cast<uint32_t>(End - Out[Index].Rva);
  }
  return Map;
}

std::string LinkMap::PathBeside(const std::string& ImagePath) {
  // Only the path is computed; "out/a.efi" gives "out/a.map", and nothing checks that the file
  // exists.
  return std::filesystem::path(ImagePath).replace_extension(".map").string();
}

std::optional<uint32_t> LinkMap::Rva(std::string_view Name) const {
  const auto Found = by_name_.find(Name);
  if (Found == by_name_.end()) return std::nullopt;
  return Found->second;
}

}  // namespace peim::emu
