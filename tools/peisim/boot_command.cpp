/*
 * Carries out a boot run from option texts to finished report, and lists or shows the built-in
 * scenarios. One CMOS bank threads through the run: it starts from the scenario or the kept file,
 * each boot receives what the previous one left, and the last state is written back. Options,
 * scenario, bank and image are all loaded before the first boot, so unusable input throws before
 * anything is run or written.
 */
#include "boot_command.h"

#include <filesystem>
#include <memory>

#include "boot_runner.h"
#include "file_bytes.h"
#include "image_runner.h"
#include "input_error.h"
#include "report_json.h"
#include "report_text.h"
#include "scenario_library.h"
#include "scenario_reader.h"
#include "value_text.h"

namespace peim::peisim {
namespace {

TraceBank ScenarioBank(const Scenario& Setup) {
  TraceBank Bank{};
  // Bytes the scenario leaves unset start as zero.
  for (size_t I = 0; I < Bank.size(); ++I) Bank[I] = Setup.Cmos[I].value_or(0);
  return Bank;
}

// The bank kept in FILE, or nullopt when the file does not exist yet (its
// folder must, so that it can be created after the run).
std::optional<TraceBank> LoadBankFile(const std::filesystem::path& Path) {
  std::error_code Error;
  if (!std::filesystem::exists(Path, Error)) {
    // A bare file name has an empty parent path, so the current folder is checked instead.
    std::filesystem::path Folder = Path.parent_path().empty() ? "." : Path.parent_path();
    if (!std::filesystem::is_directory(Folder, Error)) {
      throw InputError("--cmos " + Path.string() + ": folder " + Folder.string() + " does not exist");
    }
    return std::nullopt;
  }
  std::vector<uint8_t> Bytes = ReadFileBytes(Path, kTraceBankSize);
  if (Bytes.size() != kTraceBankSize) {
    throw InputError("--cmos " + Path.string() + ": " + std::to_string(Bytes.size()) +
                     " bytes; a CMOS bank file holds 256");
  }
  TraceBank Bank{};
  std::copy(Bytes.begin(), Bytes.end(), Bank.begin());
  return Bank;
}

int ParseBoots(const std::string& Text) {
  auto Value = ParseUnsigned(Text);
  // The range is checked on the unsigned 64-bit value, before the cast: 4294967297 would otherwise
  // narrow to 1 and pass.
  if (!Value || *Value < 1 || *Value > static_cast<uint64_t>(kMaxBoots)) {
    throw InputError("argument --boots \"" + Text + "\": expected a number of boots from 1 to " +
                     std::to_string(kMaxBoots));
  }
  return static_cast<int>(*Value);
}

}  // namespace

Scenario LoadScenario(const std::string& Argument) {
  std::string Name = Argument.empty() ? std::string(kDefaultScenario) : Argument;
  // A name with a slash is taken as a path. A bare name tries the built-in scenarios first, so a
  // file that shares a built-in's name has to be given as "./name".
  if (Name.find('/') == std::string::npos) {
    if (const BuiltinScenario* Builtin = FindBuiltinScenario(Name)) {
      Scenario Setup = ReadScenario(Builtin->Text, "built-in " + std::string(Builtin->Name), ".");
      if (Setup.Name.empty()) Setup.Name = Builtin->Name;
      return Setup;
    }
  }
  std::error_code Error;
  if (!std::filesystem::exists(Name, Error)) {
    throw InputError("scenario \"" + Name +
                     "\": no built-in scenario of that name (see \"peisim scenarios\") and no such file");
  }
  return ReadScenarioFile(Name);
}

int RunBootCommand(const BootOptions& Options, std::string& Out) {
  int Boots = ParseBoots(Options.Boots);
  Scenario Setup = LoadScenario(Options.ScenarioArgument);
  TraceBank Bank = ScenarioBank(Setup);
  if (!Options.CmosFile.empty()) {
    // A kept bank replaces the scenario's bytes entirely; the two are not merged.
    if (auto Kept = LoadBankFile(Options.CmosFile)) Bank = *Kept;
  }

  std::unique_ptr<ImageRunner> Image;
  if (!Options.ImageFile.empty()) Image = std::make_unique<ImageRunner>(Options.ImageFile);
  if (!Options.CoverageFile.empty()) {
    if (!Image) throw InputError("--coverage: the coverage is the firmware image's: give --image as well");
    // The map is looked for in the image's own folder, and read before the boots so that a missing
    // one stops the run early.
    Image->ReadMap(std::filesystem::path(Options.ImageFile).replace_filename(kImageMapName).string());
  }

  BootReport Report;
  // The report keeps a pointer, so Setup has to outlive it.
  Report.Setup = &Setup;
  Report.CmosFile = Options.CmosFile;
  Report.ShowSeed = Options.ShowSeed;
  for (int Number = 1; Number <= Boots; ++Number) {
    Report.Boots.push_back(RunBoot(Setup, Bank, Number, Image.get()));
    Bank = Report.Boots.back().CmosAfter;
  }
  // Written once, after the last boot: an exception during a boot leaves the kept file as it was.
  if (!Options.CmosFile.empty()) WriteFileAtomically(Options.CmosFile, Bank);
  if (!Options.CoverageFile.empty()) {
    const std::string Coverage = Image->Coverage().Report();
    WriteFileAtomically(Options.CoverageFile,
                        std::span(reinterpret_cast<const uint8_t*>(Coverage.data()), Coverage.size()));
  }

  // A rendered message is bytes: one cut inside a UTF-8 sequence, or holding
  // bytes that are no UTF-8 at all, shows U+FFFD in their place in JSON.
  Out = Options.Json ? BootReportJson(Report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"
                     : BootReportText(Report);
  // A fault changes only the exit status; the bank, coverage and report have been produced by
  // then.
  return Report.AnyFault() ? 1 : 0;
}

std::string ListScenarios() {
  std::string Out;
  size_t Width = 0;
  // The first pass finds the longest name, so descriptions line up two columns after it. With a
  // longest name of 9, a name of 5 gets 6 spaces.
  for (const auto& Builtin : BuiltinScenarios()) Width = std::max(Width, Builtin.Name.size());
  for (const auto& Builtin : BuiltinScenarios()) {
    Scenario Setup = ReadScenario(Builtin.Text, "built-in " + std::string(Builtin.Name), ".");
    std::string Name(Builtin.Name);
    Out += Name + std::string(Width + 2 - Name.size(), ' ') + Setup.Description + "\n";
  }
  return Out;
}

std::string ShowScenario(const std::string& Name) {
  const BuiltinScenario* Builtin = FindBuiltinScenario(Name);
  if (Builtin == nullptr) {
    throw InputError("scenario \"" + Name + "\": no built-in scenario of that name (see \"peisim scenarios\")");
  }
  return std::string(Builtin->Text);
}

}  // namespace peim::peisim
