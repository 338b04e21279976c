/*
 * Disassembles each function of the linker map, cuts the instructions into basic blocks and marks
 * the blocks whose first instruction was executed. MeasureCoverage drives this and fills an
 * ImageCoverage. The counting methods walk the stored blocks anew on each call, and Report turns
 * the same data into text.
 */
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

constexpr std::string_view kInt3 = "int3";

}  // namespace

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
  // An image without blocks reports 0.0%, which avoids dividing zero by zero.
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

// The first pass collects the addresses where a block must begin, the second walks the code in
// order and opens a block at each. With Start 0x100, a two-byte jump at 0x104 to 0x10A gives the
// leaders 0x100, 0x106 and 0x10A.
std::vector<BasicBlock> SplitBlocks(const std::vector<Instruction>& Code, uint32_t Start, uint32_t End) {
  std::set<uint64_t> Leaders = {Start};
  for (const auto& Insn : Code) {
    if (Insn.Jump && Insn.Target && *Insn.Target >= Start && *Insn.Target < End) Leaders.insert(*Insn.Target);
    if (Insn.Jump || Insn.Return || Insn.Halts) Leaders.insert(Insn.Address + Insn.Size);
  }
  std::vector<BasicBlock> Blocks;
  // Stays true while the open block holds nothing but int3.
  bool Padding = true;
  for (const auto& Insn : Code) {
    // The empty test guarantees that Blocks.back() below has an element, even if the first
    // instruction is no leader.
    if (Leaders.count(Insn.Address) != 0 || Blocks.empty()) {
      // Only when the next block opens is the previous one known to be complete, so an int3-only
      // block is dropped here; the last one is handled after the loop.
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
    // The sum is taken in 64 bits so that it cannot wrap, then clamped to the image. A function
    // that starts past the end keeps its entry with no blocks and so counts as not covered.
    const uint64_t End = std::min<uint64_t>(uint64_t{Function.Rva} + Function.Size, Image.size());
    if (Function.Rva < End) {
      // Passing the RVA as the start address puts instruction addresses on the same scale as the
      // bounds SplitBlocks compares them with.
      const auto Code = Decoder.Sweep(Image.subspan(Function.Rva, End - Function.Rva), Function.Rva);
      Entry.Blocks = SplitBlocks(Code, Function.Rva, static_cast<uint32_t>(End));
      // The flag of the first instruction decides for the whole block; an RVA beyond the end of
      // Executed counts as not run.
      for (auto& Block : Entry.Blocks) Block.Covered = Block.Rva < Executed.size() && Executed[Block.Rva];
    }
    Coverage.Functions.push_back(std::move(Entry));
  }
  return Coverage;
}

}  // namespace peim::emu
