// Fuzzes peisim's scenario reader with any bytes as the TOML text. Checked on
// every input: the reader gives either a scenario or one InputError whose
// message is a single line naming the source, and nothing else escapes; the
// same text gives the same answer twice; an accepted scenario, as a file, runs
// as "peisim boot FILE --boots 2", with the text and with the JSON report,
// without any exception. The scenario's folder is on tmpfs when there is one
// and holds the fixture files of fuzz/scenario_files/ (an efivarfs folder,
// efivarfs files, CMOS bank files), found beside the binary as
// fuzz_scenario_files/, so that the keys that read files ("efivarfs",
// variable "file", CMOS "file") run.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/one_line_error.h"
#include "fuzz/scratch_dir.h"
#include "tools/peisim/commands/boot_command.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/scenarios/scenario_reader.h"

namespace {

using peim::peisim::InputError;
using peim::peisim::Scenario;

constexpr const char* kFixtureFolder = "fuzz_scenario_files";

// The fixture files beside the running binary.
std::filesystem::path FixtureDir() {
  std::error_code Error;
  const auto Binary = std::filesystem::read_symlink("/proc/self/exe", Error);
  FUZZ_REQUIRE(!Error);
  return Binary.parent_path() / kFixtureFolder;
}

// Files the scenario names are looked up in the scratch folder, which holds
// the scenario file and a copy of the fixtures, so that every run sees the
// same files.
const std::filesystem::path& BaseDir() {
  static const bool Copied = [] {
    std::error_code Error;
    const std::filesystem::path Fixtures = FixtureDir();
    if (!std::filesystem::is_directory(Fixtures, Error)) {
      std::fprintf(stderr, "fuzz_scenario: no fixture folder %s\n", Fixtures.c_str());
      FUZZ_REQUIRE(!"the fixture files beside the binary");
    }
    std::filesystem::copy(Fixtures, peim::fuzz::ScratchDir(), std::filesystem::copy_options::recursive);
    return true;
  }();
  FUZZ_REQUIRE(Copied);
  return peim::fuzz::ScratchDir();
}
const std::filesystem::path& ScenarioFile() {
  static const std::filesystem::path File = BaseDir() / "fuzz.toml";
  return File;
}
const std::string& Source() {
  static const std::string Name = ScenarioFile().string();
  return Name;
}

struct ReadOutcome {
  std::optional<Scenario> Setup;
  std::string Error;
};

ReadOutcome Read(std::string_view Text) {
  ReadOutcome Out;
  try {
    Out.Setup = peim::peisim::ReadScenario(Text, Source(), BaseDir());
  } catch (const InputError& Error) {
    Out.Error = Error.what();
  } catch (const std::exception& Other) {
    std::fprintf(stderr, "scenario reader let through: %s\n", Other.what());
    FUZZ_REQUIRE(!"an exception other than InputError");
  }
  return Out;
}

void BootAndReport() {
  for (const bool Json : {false, true}) {
    peim::peisim::BootOptions Options;
    Options.ScenarioArgument = Source();
    Options.Boots = "2";
    Options.Json = Json;
    Options.ShowSeed = true;
    std::string Out;
    try {
      peim::peisim::RunBootCommand(Options, Out);
    } catch (const std::exception& Error) {
      std::fprintf(stderr, "accepted scenario failed to boot or report: %s\n", Error.what());
      FUZZ_REQUIRE(!"an accepted scenario throws");
    }
    FUZZ_REQUIRE(!Out.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  peim::fuzz::WriteScratchFile(ScenarioFile(), {Data, Size});
  const ReadOutcome First = Read(Text);
  const ReadOutcome Second = Read(Text);
  FUZZ_REQUIRE(First.Setup.has_value() == Second.Setup.has_value());
  FUZZ_REQUIRE(First.Error == Second.Error);
  if (!First.Setup) {
    peim::fuzz::RequireOneLineError(First.Error, Source());
    return 0;
  }
  BootAndReport();
  return 0;
}
