#include "image_coverage.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "disassembler.h"
#include "link_map.h"
#include "sim/sim_text.h"

namespace peim::emu {
namespace {

using sim::StringPrintf;

constexpr std::string_view kPreferredBaseLine = "Preferred load address is";
constexpr std::string_view kCodeClass = "CODE";
constexpr std::string_view kInt3 = "int3";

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

bool Hex(std::string_view Text, uint64_t& Out) {
  const auto Value = MapHex(Text);
  if (Value) Out = *Value;
  return Value.has_value();
}

// "0001:000003c1" -> section 1, offset 0x3c1.
bool SectionOffset(std::string_view Text, uint64_t& Section, uint64_t& Offset) {
  const size_t Colon = Text.find(':');
  return Colon != std::string_view::npos && Hex(Text.substr(0, Colon), Section) && Hex(Text.substr(Colon + 1), Offset);
}

struct MapSection {
  uint64_t Length = 0;
  bool Code = false;
};

}  // namespace

std::optional<std::vector<MapFunction>> ParseLinkerMap(std::string_view Text, std::string& Error) {
  uint64_t Base = 0;
  bool HaveBase = false;
  std::map<uint64_t, MapSection> Sections;
  std::map<uint32_t, MapFunction> ByRva;
  std::map<uint64_t, uint64_t> SectionRva;  // section number -> RVA of its start
  std::istringstream Lines{std::string(Text)};
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (const size_t At = Line.find(kPreferredBaseLine); At != std::string::npos) {
      const auto Rest = Words(std::string_view(Line).substr(At + kPreferredBaseLine.size()));
      HaveBase = !Rest.empty() && Hex(Rest[0], Base);
      continue;
    }
    const auto W = Words(Line);
    uint64_t Section = 0;
    uint64_t Offset = 0;
    if (W.size() < 2 || !SectionOffset(W[0], Section, Offset)) continue;
    // Section table: "0001:00000000 000015faH .text CODE".
    if (W.size() == 4 && W[1].size() > 1 && W[1].back() == 'H') {
      uint64_t Length = 0;
      if (Hex(W[1].substr(0, W[1].size() - 1), Length)) Sections[Section] = {Length, W[3] == kCodeClass};
      continue;
    }
    // Symbol: "0001:000003c1 ?Name@@... 00000001400005e1 object.obj".
    uint64_t Address = 0;
    if (W.size() < 3 || !HaveBase || !Hex(W[2], Address) || Address < Base + Offset) continue;
    auto Found = Sections.find(Section);
    if (Found == Sections.end() || !Found->second.Code) continue;
    const uint64_t Rva = Address - Base;
    SectionRva[Section] = Rva - Offset;
    MapFunction Function;
    Function.Symbol = std::string(W[1]);
    Function.Name = UndecoratedName(W[1]);
    Function.Rva = static_cast<uint32_t>(Rva);
    ByRva.emplace(Function.Rva, std::move(Function));
  }
  if (!HaveBase) {
    Error = "no \"Preferred load address\" line: not an lld-link map";
    return std::nullopt;
  }
  if (ByRva.empty()) {
    Error = "no symbol in a CODE section of the map";
    return std::nullopt;
  }
  std::vector<MapFunction> Out;
  for (auto& [Rva, Function] : ByRva) Out.push_back(std::move(Function));
  // A function ends where the next one starts, or at the end of its section.
  for (size_t Index = 0; Index < Out.size(); ++Index) {
    uint64_t End = 0;
    for (const auto& [Number, Start] : SectionRva) {
      const uint64_t SectionEnd = Start + Sections[Number].Length;
      if (Out[Index].Rva >= Start && Out[Index].Rva < SectionEnd) End = SectionEnd;
    }
    if (Index + 1 < Out.size() && Out[Index + 1].Rva < End) End = Out[Index + 1].Rva;
    Out[Index].Size = static_cast<uint32_t>(End - Out[Index].Rva);
  }
  return Out;
}

size_t FunctionCoverage::CoveredBlocks() const {
  return static_cast<size_t>(
      std::count_if(Blocks.begin(), Blocks.end(), [](const BasicBlock& B) { return B.Covered; }));
}

size_t ImageCoverage::TotalBlocks() const {
  size_t Total = 0;
  for (const auto& Function : Functions) Total += Function.Blocks.size();
  return Total;
}

size_t ImageCoverage::CoveredBlocks() const {
  size_t Total = 0;
  for (const auto& Function : Functions) Total += Function.CoveredBlocks();
  return Total;
}

size_t ImageCoverage::CoveredFunctions() const {
  return static_cast<size_t>(
      std::count_if(Functions.begin(), Functions.end(), [](const FunctionCoverage& F) { return F.Covered(); }));
}

std::string ImageCoverage::Report() const {
  const size_t Blocks = TotalBlocks();
  const size_t Covered = CoveredBlocks();
  std::string Out = StringPrintf(
      "image coverage: %zu of %zu functions, %zu of %zu basic blocks (%.1f%%)\n", CoveredFunctions(), Functions.size(),
      Covered, Blocks, Blocks == 0 ? 0.0 : 100.0 * static_cast<double>(Covered) / static_cast<double>(Blocks));
  for (const auto& Function : Functions) {
    Out += StringPrintf("  %-28s RVA 0x%04X %5u bytes  %3zu/%-3zu blocks%s\n", Function.Function.Name.c_str(),
                        Function.Function.Rva, Function.Function.Size, Function.CoveredBlocks(), Function.Blocks.size(),
                        Function.Covered() ? "" : "  NEVER RUN");
  }
  Out += "uncovered blocks:\n";
  for (const auto& Function : Functions) {
    for (const auto& Block : Function.Blocks) {
      if (Block.Covered) continue;
      Out += StringPrintf("  %s+0x%X (RVA 0x%04X, %zu instructions): %s\n", Function.Function.Name.c_str(),
                          Block.Rva - Function.Function.Rva, Block.Rva, Block.Instructions, Block.Text.c_str());
    }
  }
  return Out;
}

namespace {

std::vector<BasicBlock> SplitBlocks(const std::vector<Instruction>& Code, uint32_t Start, uint32_t End) {
  std::set<uint64_t> Leaders = {Start};
  for (const auto& Insn : Code) {
    if (Insn.Jump && Insn.Target && *Insn.Target >= Start && *Insn.Target < End) Leaders.insert(*Insn.Target);
    if (Insn.Jump || Insn.Return || Insn.Halts) Leaders.insert(Insn.Address + Insn.Size);
  }
  std::vector<BasicBlock> Blocks;
  bool Padding = true;
  for (const auto& Insn : Code) {
    if (Leaders.count(Insn.Address) != 0 || Blocks.empty()) {
      if (!Blocks.empty() && Padding) Blocks.pop_back();
      Blocks.push_back({static_cast<uint32_t>(Insn.Address), 0, 0, "", false});
      Padding = true;
    }
    BasicBlock& Block = Blocks.back();
    Block.Size += Insn.Size;
    Block.Text += (Block.Instructions++ == 0 ? "" : "; ") + Insn.Text;
    if (Insn.Text != kInt3) Padding = false;
  }
  if (!Blocks.empty() && Padding) Blocks.pop_back();
  return Blocks;
}

}  // namespace

ImageCoverage MeasureCoverage(std::span<const uint8_t> Image, const std::vector<MapFunction>& Functions,
                              const std::vector<bool>& Executed) {
  const Disassembler Decoder;
  ImageCoverage Coverage;
  for (const auto& Function : Functions) {
    FunctionCoverage Entry;
    Entry.Function = Function;
    const uint64_t End = std::min<uint64_t>(uint64_t{Function.Rva} + Function.Size, Image.size());
    if (Function.Rva < End) {
      const auto Code = Decoder.Sweep(Image.subspan(Function.Rva, End - Function.Rva), Function.Rva);
      Entry.Blocks = SplitBlocks(Code, Function.Rva, static_cast<uint32_t>(End));
      for (auto& Block : Entry.Blocks) Block.Covered = Block.Rva < Executed.size() && Executed[Block.Rva];
    }
    Coverage.Functions.push_back(std::move(Entry));
  }
  return Coverage;
}

}  // namespace peim::emu
