// Reads a scenario from TOML text, strictly: every key must be known, every
// value well formed and in range. The first problem is thrown as an InputError
// "FILE:LINE: key 'table.key': what is wrong".
#ifndef PEIM_TOOLS_PEISIM_SCENARIO_READER_H_
#define PEIM_TOOLS_PEISIM_SCENARIO_READER_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/peisim/scenarios/scenario.h"

namespace peim::peisim {

// Text is the TOML document; SourceName names it in messages; files that the
// scenario names (efivarfs, CMOS bank) are found relative to BaseDir.
Scenario ReadScenario(std::string_view Text, const std::string& SourceName, const std::filesystem::path& BaseDir);

// Reads the file at Path (relative names inside it are relative to its folder).
Scenario ReadScenarioFile(const std::filesystem::path& Path);

// The seed material used when a scenario gives none: a fixed, visible pattern.
std::array<uint8_t, kSeedMaterialBytes> DefaultSeedMaterial();

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_SCENARIO_READER_H_
