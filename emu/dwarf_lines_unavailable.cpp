// The DWARF reader of a build made without LLVM's DebugInfo library (the
// fuzzing builder's, whose C++ library LLVM's packages were not built for).
#include "dwarf_lines.h"

namespace peim::emu {

std::optional<DwarfLines> DwarfLines::Read(const std::string& Path, std::string& Error) {
  Error = Path + ": this build reads no DWARF (configured with PEIM_LINE_COVERAGE=OFF)";
  return std::nullopt;
}

}  // namespace peim::emu
