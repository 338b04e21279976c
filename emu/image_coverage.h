// Which of an image's code ran: its functions, from the linker map
// (link_map.h), and the basic blocks of a static disassembly of each function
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
