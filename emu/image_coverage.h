// Which of an image's code ran: its functions, from the linker map (lld-link
// /map), and the basic blocks of a static disassembly of each function
// (Capstone), against the instruction addresses the emulated CPU executed.
// Unicorn's own block hook reports its translation units, not these blocks.
#ifndef PEIM_EMU_IMAGE_COVERAGE_H_
#define PEIM_EMU_IMAGE_COVERAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link_map.h"
#include "pe_loader.h"

namespace peim::emu {

// A function of the image's code sections, as the linker map places it.
struct MapFunction {
  std::string Name;    // undecorated: "DebugPrint"
  std::string Symbol;  // as linked: "?DebugPrint@@YAE_KPEBDZZ"
  uint32_t Rva = 0;
  uint32_t Size = 0;  // up to the next symbol or the end of its section
};

// Parses the map's public and static symbols of its CODE sections. nullopt
// with Error set when the text is no lld-link map.
std::optional<std::vector<MapFunction>> ParseLinkerMap(std::string_view Text, std::string& Error);

struct BasicBlock {
  uint32_t Rva = 0;
  uint32_t Size = 0;
  size_t Instructions = 0;
  std::string Text;  // the block's instructions, "; "-separated
  bool Covered = false;
};

struct FunctionCoverage {
  MapFunction Function;
  std::vector<BasicBlock> Blocks;  // alignment padding (int3 only) left out
  size_t CoveredBlocks() const;
  bool Covered() const { return CoveredBlocks() != 0; }
};

struct ImageCoverage {
  std::vector<FunctionCoverage> Functions;
  size_t TotalBlocks() const;
  size_t CoveredBlocks() const;
  size_t CoveredFunctions() const;
  // The report: totals, one line per function, then every uncovered block.
  std::string Report() const;
};

// Image: the image laid out (SizeOfImage bytes, at any base: only RVAs and
// relative branches are used); Executed: one flag per RVA, as EmuCpu records.
ImageCoverage MeasureCoverage(std::span<const uint8_t> Image, const std::vector<MapFunction>& Functions,
                              const std::vector<bool>& Executed);

}  // namespace peim::emu

#endif  // PEIM_EMU_IMAGE_COVERAGE_H_
