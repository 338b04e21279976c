// Fuzzes peisim's scenario reader with any bytes as the TOML text. Checked on
// every input: the reader gives either a scenario or one InputError whose
// message is a single line naming the source, and nothing else escapes; the
// same text gives the same answer twice; an accepted scenario, as a file, runs
// as "peisim boot FILE --boots 2", with the text and with the JSON report,
// without any exception.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "tools/peisim/boot_command.h"
#include "tools/peisim/file_bytes.h"
#include "tools/peisim/input_error.h"
#include "tools/peisim/scenario_reader.h"

namespace {

using peim::peisim::InputError;
using peim::peisim::Scenario;

// Files the scenario names are looked up in a folder of our own that holds
// only the scenario file, so that every run sees the same file system.
const std::filesystem::path& BaseDir() {
  // Never destroyed, so that the removal at exit still has its name.
  static const std::filesystem::path* const Dir = [] {
    std::string Template = (std::filesystem::temp_directory_path() / "peisim-fuzz-XXXXXX").string();
    FUZZ_REQUIRE(mkdtemp(Template.data()) != nullptr);
    return new std::filesystem::path(Template);
  }();
  static const bool RemovedAtExit = std::atexit([] {
                                      std::error_code Ignored;
                                      std::filesystem::remove_all(*Dir, Ignored);
                                    }) == 0;
  FUZZ_REQUIRE(RemovedAtExit);
  return *Dir;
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
  peim::peisim::WriteFileAtomically(ScenarioFile(), {Data, Size});
  const ReadOutcome First = Read(Text);
  const ReadOutcome Second = Read(Text);
  FUZZ_REQUIRE(First.Setup.has_value() == Second.Setup.has_value());
  FUZZ_REQUIRE(First.Error == Second.Error);
  if (!First.Setup) {
    FUZZ_REQUIRE(First.Error.rfind(Source() + ":", 0) == 0);
    FUZZ_REQUIRE(First.Error.size() > Source().size() + 2);
    FUZZ_REQUIRE(First.Error.find_first_of("\r\n") == std::string::npos);
    return 0;
  }
  BootAndReport();
  return 0;
}
