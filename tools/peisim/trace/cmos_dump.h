// Reads a dump of the extended CMOS bank: 256 bytes, or its upper 128 bytes
// (0x80-0xFF, where the boot trace lives, also when listed from offset 0), as
// binary or as hex text in the layouts of cmos_dump_text.h. A file that is
// text is read as text only; one that is not must be a binary dump.
#ifndef PEIM_TOOLS_PEISIM_CMOS_DUMP_H_
#define PEIM_TOOLS_PEISIM_CMOS_DUMP_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/peisim/trace/cmos_trace.h"

namespace peim::peisim {

constexpr size_t kUpperBankOffset = 0x80;
constexpr size_t kUpperBankSize = 128;

struct CmosDump {
  TraceBank Bank{};        // a 128-byte dump leaves 0x00-0x7F zero
  bool UpperOnly = false;  // only 0x80-0xFF were in the dump
  bool Text = false;       // read as hex text rather than binary
};

// Whether Size bytes listed from offset Base make a dump, and if not, why.
bool FitsCmosDump(size_t Size, size_t Base);
std::string CmosDumpSizeProblem(size_t Size, size_t Base);

// Throws InputError "FILE:LINE: ..." for anything that is not such a dump.
CmosDump ReadCmosDump(const std::filesystem::path& Path);
CmosDump ParseCmosDump(std::string_view Bytes, const std::string& SourceName);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_CMOS_DUMP_H_
