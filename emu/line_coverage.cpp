// Line coverage from the line table, whichever reader filled it.
#include <cctype>

#include "dwarf_lines.h"

namespace peim::emu {

// A line gets an entry even if none of its code ran, which is how misses reach the report.
std::map<std::string, std::map<uint32_t, bool>> DwarfLines::Hits(const std::vector<bool>& Executed) const {
  std::map<std::string, std::map<uint32_t, bool>> Out;
  for (const LineRange& Range : ranges_) {
    // Ranges of the same line share this flag, which starts false. One executed address in any of
    // them marks the line, and its later ranges are then not scanned.
    bool& Hit = Out[Range.File][Range.Line];
    for (uint32_t Rva = Range.Begin; Rva < Range.End && !Hit; ++Rva) Hit = Rva < Executed.size() && Executed[Rva];
  }
  return Out;
}

// Counts distinct lines per file, not ranges, because Hits has already merged them.
LineHits DwarfLines::Count(const std::vector<bool>& Executed) const {
  LineHits Total;
  for (const auto& [File, Lines] : Hits(Executed)) {
    for (const auto& [Line, Hit] : Lines) {
      ++Total.Lines;
      Total.Hit += Hit ? 1 : 0;
    }
  }
  return Total;
}

std::string DwarfLines::Lcov(const std::vector<bool>& Executed, const std::string& TestName) const {
  // lcov takes letters, digits and underscores in a test name.
  std::string Name = TestName;
  for (char& C : Name) {
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  }
  std::string Out = "TN:" + Name + "\n";
  for (const auto& [File, Lines] : Hits(Executed)) {
    Out += "SF:" + File + "\n";
    size_t Hit = 0;
    for (const auto& [Line, Ran] : Lines) {
      // The count is 1 or 0 for ran or not, since Executed does not record how often.
      Out += "DA:" + std::to_string(Line) + "," + (Ran ? "1" : "0") + "\n";
      Hit += Ran ? 1 : 0;
    }
    Out += "LF:" + std::to_string(Lines.size()) + "\nLH:" + std::to_string(Hit) + "\nend_of_record\n";
  }
  return Out;
}

}  // namespace peim::emu
