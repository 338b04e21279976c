// Source lines of an image, from the DWARF line table of its debug form
// (peim.debug.efi), read with LLVM's DebugInfo library: which image RVAs each
// line of each source file covers, and from that the line coverage of a run
// in the lcov tracefile format that genhtml renders.
#ifndef PEIM_EMU_DWARF_LINES_H_
#define PEIM_EMU_DWARF_LINES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peim::emu {

// One row range of the line table: the instructions at RVAs [Begin, End) come
// from Line of File.
struct LineRange {
  std::string File;
  uint32_t Line = 0;
  uint32_t Begin = 0;
  uint32_t End = 0;
};

struct LineHits {
  size_t Lines = 0;
  size_t Hit = 0;
  double Percent() const { return Lines == 0 ? 0.0 : 100.0 * static_cast<double>(Hit) / static_cast<double>(Lines); }
};

class DwarfLines {
 public:
  // Reads the DWARF of the PE/COFF file at Path; nullopt with Error set when
  // it cannot be read or has no line table.
  static std::optional<DwarfLines> Read(const std::string& Path, std::string& Error);

  const std::vector<LineRange>& Ranges() const { return ranges_; }
  // Per file, per line: whether an instruction of it ran. Executed holds one
  // flag per image RVA (as EmuCpu records it).
  std::map<std::string, std::map<uint32_t, bool>> Hits(const std::vector<bool>& Executed) const;
  LineHits Count(const std::vector<bool>& Executed) const;
  // The lcov tracefile of the run: a TN record (TestName, each character
  // other than a letter or digit made '_'), then per file SF, one DA per
  // line (count 1 when it ran, 0 when not), LF, LH and end_of_record.
  std::string Lcov(const std::vector<bool>& Executed, const std::string& TestName) const;

 private:
  std::vector<LineRange> ranges_;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_DWARF_LINES_H_
