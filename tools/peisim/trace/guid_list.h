// A list of known module GUIDs, one "GUID name" per line ('#' starts a
// comment), used to name the module behind each trace slot.
#ifndef PEIM_TOOLS_PEISIM_GUID_LIST_H_
#define PEIM_TOOLS_PEISIM_GUID_LIST_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/peisim/trace/cmos_trace.h"

namespace peim::peisim {

std::vector<KnownGuid> ReadGuidList(const std::filesystem::path& Path);
std::vector<KnownGuid> ParseGuidList(std::string_view Text, const std::string& SourceName);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_GUID_LIST_H_
