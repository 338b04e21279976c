// The firmware image under test and the built-in scenarios booted on it (or
// on the host build), shared by the tests that run every scenario.
#ifndef PEIM_TESTS_EMU_BUILTIN_BOOTS_H_
#define PEIM_TESTS_EMU_BUILTIN_BOOTS_H_

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "boot_runner.h"
#include "scenario_library.h"
#include "scenario_reader.h"

namespace peim::peisim::testing {

constexpr int kBoots = 2;

// The firmware image: PEIM_EMU_IMAGE when set, else the one this build made.
inline std::string ImagePath() {
  if (const char* Override = std::getenv("PEIM_EMU_IMAGE")) return Override;
  return PEIM_EMU_FIRMWARE_IMAGE;
}

// Its linker map: PEIM_EMU_MAP when set, else peim.map beside the image.
inline std::string MapPath() {
  if (const char* Override = std::getenv("PEIM_EMU_MAP")) return Override;
  return std::filesystem::path(ImagePath()).replace_filename("peim.map").string();
}

inline Scenario Builtin(std::string_view Name) {
  const BuiltinScenario* Found = FindBuiltinScenario(Name);
  Scenario Setup = ReadScenario(Found->Text, "built-in " + std::string(Name), ".");
  if (Setup.Name.empty()) Setup.Name = std::string(Name);
  return Setup;
}

inline TraceBank ScenarioBank(const Scenario& Setup) {
  TraceBank Bank{};
  for (size_t I = 0; I < Bank.size(); ++I) Bank[I] = Setup.Cmos[I].value_or(0);
  return Bank;
}

// kBoots boots of Setup on one CMOS bank; Runner null: the host build.
inline std::vector<BootRecord> RunBoots(const Scenario& Setup, ModuleRunner* Runner) {
  std::vector<BootRecord> Boots;
  TraceBank Bank = ScenarioBank(Setup);
  for (int Number = 1; Number <= kBoots; ++Number) {
    Boots.push_back(RunBoot(Setup, Bank, Number, Runner));
    Bank = Boots.back().CmosAfter;
  }
  return Boots;
}

}  // namespace peim::peisim::testing

#endif  // PEIM_TESTS_EMU_BUILTIN_BOOTS_H_
