// peisim: runs the NVMe recovery PEIM on the simulated platform, decodes the
// boot trace it leaves in CMOS, and renders formats with its print engine.
// Exit status: 0 success, 1 a platform fault was caught, 2 bad input.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "boot_command.h"
#include "capture_cli.h"
#include "format_command.h"
#include "input_error.h"
#include "trace_command.h"
#include "value_text.h"

namespace {

constexpr int kExitFault = 1;
constexpr int kExitBadInput = 2;

using peim::peisim::InputError;

struct Commands {
  CLI::App* Boot = nullptr;
  CLI::App* List = nullptr;
  CLI::App* Scenario = nullptr;
  CLI::App* Show = nullptr;
  CLI::App* Trace = nullptr;
  CLI::App* Decode = nullptr;
  CLI::App* Format = nullptr;
};

struct Arguments {
  peim::peisim::BootOptions Boot;
  std::string ScenarioName;
  peim::peisim::TraceDecodeOptions Decode;
  std::string FormatSize = std::to_string(peim::peisim::kDefaultFormatBufferSize);
  std::string FormatText;
  std::vector<std::string> FormatArguments;
  peim::peisim::CaptureCommandLine Capture;
};

Commands Define(CLI::App& App, Arguments& Args) {
  Commands C;
  App.require_subcommand(1);
  C.Boot = App.add_subcommand("boot", "Run the module on the simulated platform and report what it did");
  C.Boot->add_option("scenario", Args.Boot.ScenarioArgument,
                     "Built-in scenario name, or a TOML scenario file (default: the built-in \"default\")");
  auto* Cmos = C.Boot->add_option(
      "--cmos", Args.Boot.CmosFile,
      "Extended CMOS bank file (256 bytes): loaded before, saved after (created when missing); locked meanwhile");
  C.Boot
      ->add_option("--cmos-readonly", Args.Boot.CmosReadOnlyFile,
                   "Extended CMOS bank file (256 bytes) to boot from, never written back")
      ->excludes(Cmos);
  C.Boot->add_option("--boots", Args.Boot.Boots, "Number of boots in a row on the same CMOS (default 1)");
  C.Boot->add_flag("--json", Args.Boot.Json, "Print the report as one JSON document");
  C.Boot->add_flag("--show-seed", Args.Boot.ShowSeed, "Show seed material in full instead of a fingerprint");
  C.Boot->add_option("--image", Args.Boot.ImageFile,
                     "Run this PE32+ firmware image of the module on the emulated CPU instead of the host build");

  C.List = App.add_subcommand("scenarios", "List the built-in scenarios");
  C.Scenario = App.add_subcommand("scenario", "Built-in scenarios");
  C.Scenario->require_subcommand(1);
  C.Show = C.Scenario->add_subcommand("show", "Print a built-in scenario as TOML, to copy and edit");
  C.Show->add_option("name", Args.ScenarioName, "Scenario name")->required();

  C.Trace = App.add_subcommand("trace", "Boot traces kept in CMOS");
  C.Trace->require_subcommand(1);
  C.Decode = C.Trace->add_subcommand("decode", "Decode a dump of the extended CMOS bank");
  C.Decode->add_option("file", Args.Decode.DumpFile, "Dump: 256 or 128 (upper) bytes, binary or hex text")->required();
  C.Decode->add_option("--guids", Args.Decode.GuidFile, "Known GUIDs, lines of \"GUID name\"");
  C.Decode->add_flag("--json", Args.Decode.Json, "Print as JSON");
  peim::peisim::AddCaptureCommands(App, *C.Trace, Args.Capture);

  C.Format = App.add_subcommand("format", "Render a format with the module's print engine");
  C.Format->add_option("--size", Args.FormatSize, "Buffer size in bytes, terminator included (default 255)");
  C.Format->add_option("format", Args.FormatText, "Format string (\\n \\r \\t \\\\ \\xHH escapes)")->required();
  C.Format->add_option("args", Args.FormatArguments,
                       "Arguments: int:N str:TEXT ustr:TEXT guid:GUID time:YYYY-MM-DDTHH:MM status:NAME null");
  return C;
}

int Run(const Commands& C, const Arguments& Args, std::string& Out) {
  if (C.Boot->parsed()) return peim::peisim::RunBootCommand(Args.Boot, Out);
  if (C.List->parsed()) {
    Out = peim::peisim::ListScenarios();
    return 0;
  }
  if (C.Show->parsed()) {
    Out = peim::peisim::ShowScenario(Args.ScenarioName);
    return 0;
  }
  if (peim::peisim::RunCaptureCommands(Args.Capture, Out)) return 0;
  if (C.Decode->parsed()) {
    Out = peim::peisim::RunTraceDecode(Args.Decode);
    return 0;
  }
  auto Size = peim::peisim::ParseUnsigned(Args.FormatSize);
  if (!Size) throw InputError("argument --size \"" + Args.FormatSize + "\": malformed number");
  auto Result = peim::peisim::RunFormat(*Size, Args.FormatText, Args.FormatArguments);
  Out = peim::peisim::FormatReport(Result);
  return Result.Overrun ? kExitFault : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App App{"peisim: the NVMe recovery PEIM on a simulated PEI platform"};
  Arguments Args;
  Commands C = Define(App, Args);
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == 0) return App.exit(Error);
    std::cerr << "peisim: " << Error.what() << " (see --help)\n";
    return kExitBadInput;
  }
  std::string Out;
  int Status = 0;
  try {
    Status = Run(C, Args, Out);
  } catch (const InputError& Error) {
    std::cerr << "peisim: " << Error.what() << "\n";
    return kExitBadInput;
  }
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  return Status;
}
