// The firmware image under test and the built-in scenarios booted on it (or
// on the host build), shared by the tests that run every scenario.
#ifndef PEIM_TESTS_EMU_BUILTIN_BOOTS_H_
#define PEIM_TESTS_EMU_BUILTIN_BOOTS_H_

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "emu/link_map.h"
#include "tools/peisim/boot/boot_runner.h"
#include "tools/peisim/boot/image_residue.h"
#include "tools/peisim/boot/image_runner.h"
#include "tools/peisim/commands/boot_command.h"
#include "tools/peisim/scenarios/scenario_library.h"
#include "tools/peisim/scenarios/scenario_reader.h"

namespace peim::peisim::testing {

// Enough boots on one bank to fill the three-slot history (count 0 to 3) and
// rotate it once more.
constexpr int kBoots = 5;

// The firmware image: PEIM_EMU_IMAGE when set, else the one this build made.
inline std::string ImagePath() {
  if (const char* Override = std::getenv("PEIM_EMU_IMAGE")) return Override;
  return PEIM_EMU_FIRMWARE_IMAGE;
}

// Its linker map: PEIM_EMU_MAP when set, else the map beside the image.
inline std::string MapPath() {
  if (const char* Override = std::getenv("PEIM_EMU_MAP")) return Override;
  return emu::LinkMap::PathBeside(ImagePath());
}

inline Scenario Builtin(std::string_view Name) {
  const BuiltinScenario* Found = FindBuiltinScenario(Name);
  Scenario Setup = ReadScenario(Found->Text, "built-in " + std::string(Name), ".");
  if (Setup.Name.empty()) Setup.Name = std::string(Name);
  return Setup;
}

// kBoots boots of Setup on one CMOS bank, on the host build (Image null) or
// on the image; with Residue each image boot is run a second time with the
// complemented seed, for its residue.
inline std::vector<BootRecord> RunBoots(const Scenario& Setup, ImageRunner* Image, bool Residue = false) {
  std::vector<BootRecord> Boots;
  TraceBank Bank = ScenarioBank(Setup);
  for (int Number = 1; Number <= kBoots; ++Number) {
    Boots.push_back(Image != nullptr && Residue ? RunImageBoot(Setup, Bank, Number, *Image)
                                                : RunBoot(Setup, Bank, Number, Image));
    Bank = Boots.back().CmosAfter;
  }
  return Boots;
}

}  // namespace peim::peisim::testing

#endif  // PEIM_TESTS_EMU_BUILTIN_BOOTS_H_
