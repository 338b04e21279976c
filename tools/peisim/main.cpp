// peisim: runs the NVMe recovery PEIM on the simulated platform, decodes the
// boot trace it leaves in CMOS, and renders formats with its print engine.
// Exit status: 0 success, 1 a platform fault was caught, 2 bad input, 3 the
// report could not be written.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "file_safety/standard_streams.h"
#include "tools/cli/command_words.h"
#include "tools/peisim/commands/boot_command.h"
#include "tools/peisim/commands/capture_cli.h"
#include "tools/peisim/commands/check_command.h"
#include "tools/peisim/commands/format_command.h"
#include "tools/peisim/commands/trace_command.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/reports/report_output.h"

namespace {

// Returned here only for an engine overrun in format; boot, check and coverage hand back the
// status of their own run.
constexpr int kExitFault = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitOutput = 3;

using peim::peisim::InputError;
using peim::peisim::ReportSink;

// Shown as the footer of the root help. The limits in it are plain text, not built from the
// constants that enforce them, so a changed limit has to be changed here too.
constexpr const char* kLimitsAndStatus =
    "Limits: --boots 1..1000; a scenario file at most 16 MiB; a CMOS dump at most 1 MiB; a GUID list at most 4 MiB;\n"
    "format --size 0..1000001 (the engine refuses above 1,000,000), at most 64 arguments; TOML nested at most 64\n"
    "levels.\n"
    "Files: an input is read only when it is a regular file (a FIFO, device or folder is refused, never waited\n"
    "on); only --msr-dev, --port-dev and --rtc of capture open devices. An output (the bank file, --coverage,\n"
    "capture's files) is written through a symbolic link to the file it names; only a regular file with no other\n"
    "hard link is replaced, through a temporary beside it that is renamed over it, keeping its mode; SIGINT,\n"
    "SIGTERM and SIGHUP remove the temporary. --cmos locks FILE.lock, removed again when the bank is not saved.\n"
    "Exit status: 0 done; 1 the platform caught a fault (boot), or the engine wrote past its buffer (format);\n"
    "2 bad input: one line on stderr, nothing written; 3 the report or the bank file could not be written (e.g. a\n"
    "full disk): one line on stderr, the report ends saying the bank was NOT saved, and the CMOS bank file is left\n"
    "as it was. A reader that stops early (| head) ends peisim quietly.\n";

// The module's bytes in the extended CMOS bank, as trace decode reads them.
constexpr const char* kCmosBankLayout =
    "The extended CMOS bank (0x80-0xFF; index port 0x72, data port 0x73), as the module uses it:\n"
    "  0x98          flag: 1 once the history is initialised (at the first PEI-core entry seen)\n"
    "  0x99          count: history slots in use, 0-3\n"
    "  0xA0-0xA7 slot 0, the last module entry of this boot: 0xA0-0xA3 the first four hex-digit pairs of\n"
    "                the module's GUID as text, 0xA4 checksum (8-bit sum of all 16 pairs), 0xA5 month,\n"
    "                0xA6 day << 3 | hour bits 4-2, 0xA7 hour << 6 | minute (8-bit; hour bits 1-0 in 7-6)\n"
    "  0xA8-0xAF slot 1, 0xB0-0xB7 slot 2, 0xB8-0xBF slot 3: the history, laid out as slot 0. At each\n"
    "                PEI-core entry slot 0 is copied to slot count + 1 (count grows), or, with 3 in use, slots\n"
    "                2-3 move to 1-2 and slot 0 goes to 3: oldest first, the highest slot in use the boot before\n"
    "  0xCF 0xDF 0xEF 0xFF  the extra byte of slots 0, 1, 2, 3 (moves with its slot)\n"
    "  0xC0-0xCE 0x90 0x91  scratch, cleared at every entry\n"
    "The module reads and writes no other byte of the bank.\n";

// The parser fills these fields through references taken in the Define functions, so the one
// object in main must exist before Define and stay in place while it is used. Each command's
// functions get it back as a parameter once parsing is done.
struct Arguments {
  peim::peisim::BootOptions Boot;
  std::string ScenarioName;
  peim::peisim::TraceDecodeOptions Decode;
  std::string FormatSize = std::to_string(peim::peisim::kDefaultFormatBufferSize);
  std::string FormatText;
  std::vector<std::string> FormatArguments;
  bool ScenariosJson = false;
  bool FormatJson = false;
  peim::peisim::CaptureCommandLine Capture;
  peim::peisim::CoverageOptions Coverage;
  peim::peisim::CheckOptions Check;
  // Shared by every command with -o, which works because one run carries out one command.
  std::string Output = "-";  // -o: where the command's report goes
};

using Paths = std::vector<std::filesystem::path>;

// One command: its place in the command tree, what it does when chosen, and
// the files it reads and writes besides its report, which -o may not name.
struct Command {
  // Not owned: the root App owns its subcommands and must outlive this.
  CLI::App* App = nullptr;
  // Returns the exit status for a run that got through; bad input and failed output come as
  // exceptions, which main turns into statuses.
  std::function<int(const Arguments&, ReportSink&)> Run;
  // The empty defaults let a command that touches no other files be written with its first two
  // members alone.
  std::function<Paths(const Arguments&)> Inputs = [](const Arguments&) { return Paths{}; };
  std::function<Paths(const Arguments&)> Outputs = [](const Arguments&) { return Paths{}; };
};

// -o on a command that prints a report: the report goes to FILE instead.
void AddOutputOption(CLI::App& App, Arguments& Args) {
  // Binds to the field whose default is "-", so a command without this option, or a run that
  // leaves it out, reports to standard output.
  App.add_option("-o,--output", Args.Output,
                 "Write the report to FILE instead of standard output (-: standard output), whole when the command "
                 "ends")
      ->type_name("FILE");
}

// A scenario argument that names a file rather than a built-in.
Paths ScenarioFiles(const std::vector<std::string>& Arguments) {
  // Names that are neither "-" nor an existing path are left out, as they can only be built-ins or
  // mistakes. "-" stays in, because main counts how often standard input is asked for.
  Paths Files;
  for (const std::string& Argument : Arguments) {
    // With an error code exists returns false instead of throwing, so a path that cannot be
    // examined is just not listed.
    std::error_code Error;
    if (Argument == "-" || std::filesystem::exists(Argument, Error)) Files.emplace_back(Argument);
  }
  return Files;
}

// An option left out is an empty string here and is dropped, so callers can pass all their options
// unconditionally.
Paths Named(std::initializer_list<std::string> Names) {
  Paths Out;
  for (const std::string& Name : Names) {
    if (!Name.empty()) Out.emplace_back(Name);
  }
  return Out;
}

// Every option writes straight into Args.Boot; what the options mean together is left to
// RunBootCommand, apart from the one exclusion below.
Command DefineBoot(CLI::App& Root, Arguments& Args) {
  CLI::App* Boot = Root.add_subcommand("boot", "Run the module on the simulated platform and report what it did");
  Boot->add_option("scenario", Args.Boot.ScenarioArgument,
                   "Built-in scenario name, or a TOML scenario file of at most 16 MiB, - for standard input (default: "
                   "the built-in "
                   "\"default\")")
      ->type_name("SCENARIO");
  auto* Cmos = Boot->add_option("--cmos", Args.Boot.CmosFile,
                                "Extended CMOS bank file (256 bytes): loaded before, saved after (created when "
                                "missing); locked meanwhile")
                   ->type_name("FILE");
  // Together with --cmos the parser refuses it, since one saves the bank after the boot and the
  // other promises not to.
  Boot->add_option(
          "--cmos-readonly", Args.Boot.CmosReadOnlyFile,
          "Extended CMOS bank file to boot from (256 bytes, or the upper 128 as capture writes it), never written back")
      ->type_name("FILE")
      ->excludes(Cmos);
  Boot->add_option("--boots", Args.Boot.Boots, "Number of boots in a row on the same CMOS, 1..1000 (default 1)")
      ->type_name("N");
  Boot->add_flag("--json", Args.Boot.Json, "Print the report as one JSON document");
  Boot->add_flag("--show-seed", Args.Boot.ShowSeed, "Show seed material in full instead of a fingerprint");
  Boot->add_option("--image", Args.Boot.ImageFile,
                   "Run this PE32+ or TE firmware image of the module on the emulated CPU instead of the host build "
                   "(-: standard input, with --map for its messages)")
      ->type_name("FILE");
  Boot->add_option("--coverage", Args.Boot.CoverageFile,
                   "With --image: write which functions and basic blocks of the image ran to this file "
                   "(the image's peim.map beside it names the functions)")
      ->type_name("FILE");
  Boot->add_option(
          "--fv", Args.Boot.VolumeFile,
          "Run the module in place from this firmware volume on the emulated CPU (needs --fv-base; -: standard "
          "input)")
      ->type_name("FILE");
  Boot->add_option("--fv-base", Args.Boot.VolumeBase, "Address at which the --fv volume is mapped")
      ->type_name("ADDRESS");
  Boot->add_option("--coverage-lcov", Args.Boot.LcovFile,
                   "With --image: write the image's source lines that ran to this file, as an lcov tracefile "
                   "(from the DWARF of NAME.debug.efi beside NAME.efi)")
      ->type_name("FILE");
  Boot->add_option("--debug-image", Args.Boot.DebugImage,
                   "The image's debug form (DWARF) for --coverage-lcov (default: NAME.debug.efi beside the image)")
      ->type_name("FILE");
  Boot->add_option("--gdb", Args.Boot.GdbPort,
                   "With --image or --fv: serve gdb's remote protocol on 127.0.0.1 at this port; the boot stops "
                   "before the image's first instruction until gdb connects and resumes it")
      ->type_name("PORT");
  Boot->add_option("--gdb-timeout", Args.Boot.GdbTimeout,
                   "Seconds that each wait for gdb may last (connecting, and while stopped) before the boot goes on "
                   "without it (default 300)")
      ->type_name("SECONDS");
  Boot->add_option("--map", Args.Boot.MapFile,
                   "With --image or --fv: the image's linker map (default: the .map beside the file, and for --fv "
                   "also peim.map in its folder); without one the image's own messages are not visible")
      ->type_name("FILE");
  Boot->add_option("--html", Args.Boot.HtmlFile,
                   "Also write the report as one self-contained HTML page (no script, nothing fetched) to this file")
      ->type_name("FILE");
  AddOutputOption(*Boot, Args);
  Boot->footer("Exit status: 0 done, 1 the platform caught a fault, 2 bad input, 3 the report could not be written.");
  // The lambdas capture nothing and read Args only when main calls them, so they see the parsed
  // values and not the defaults of this moment.
  return {Boot, [](const Arguments& A, ReportSink& Out) { return peim::peisim::RunBootCommand(A.Boot, Out); },
          [](const Arguments& A) {
            const peim::peisim::BootOptions& B = A.Boot;
            // A built-in's name adds nothing here unless a file of that name exists.
            Paths In = ScenarioFiles({B.ScenarioArgument});
            // The --cmos bank is both read and written; listing it here is enough to have it
            // compared with -o. value_or turns an absent option into the empty name that Named
            // drops.
            for (const auto& File : Named({B.CmosFile.value_or(""), B.CmosReadOnlyFile.value_or(""), B.ImageFile,
                                           B.VolumeFile, B.MapFile, B.DebugImage}))
              In.push_back(File);
            return In;
          },
          [](const Arguments& A) {
            const peim::peisim::BootOptions& B = A.Boot;
            return Named({B.HtmlFile.value_or(""), B.CoverageFile, B.LcovFile});
          }};
}

Command DefineCoverage(CLI::App& Root, Arguments& Args) {
  CLI::App* Coverage = Root.add_subcommand(
      "coverage", "Boot every built-in scenario on the firmware image and write the source lines they ran (lcov)");
  Coverage->add_option("--image", Args.Coverage.ImageFile, "The PE32+ or TE firmware image")
      ->required()
      ->type_name("FILE");
  Coverage->add_option("--lcov", Args.Coverage.LcovFile, "The lcov tracefile to write (genhtml renders it)")
      ->required()
      ->type_name("FILE");
  Coverage
      ->add_option("--debug-image", Args.Coverage.DebugImage,
                   "The image's debug form (DWARF) (default: NAME.debug.efi beside the image)")
      ->type_name("FILE");
  Coverage->add_flag("--json", Args.Coverage.Json,
                     "Print the totals as one JSON document (docs/schemas/peisim-coverage.schema.json)");
  AddOutputOption(*Coverage, Args);
  return {Coverage,
          [](const Arguments& A, ReportSink& Out) {
            // The report is gathered first and written once the command has returned, so a run
            // that throws leaves nothing in the sink.
            std::string Text;
            const int Status = peim::peisim::RunCoverageCommand(A.Coverage, Text);
            Out.Write(Text);
            return Status;
          },
          [](const Arguments& A) {
            return Named({A.Coverage.ImageFile, A.Coverage.DebugImage});
          },
          [](const Arguments& A) { return Named({A.Coverage.LcovFile}); }};
}

Command DefineScenarios(CLI::App& Root, Arguments& Args) {
  CLI::App* List = Root.add_subcommand("scenarios", "List the built-in scenarios");
  List->add_flag("--json", Args.ScenariosJson, "Print the list as one JSON document");
  AddOutputOption(*List, Args);
  // No input or output lists: both stay at Command's empty defaults. A failure to write is the
  // sink's to report, so the status is 0.
  return {List, [](const Arguments& A, ReportSink& Out) {
            Out.Write(A.ScenariosJson ? peim::peisim::ListScenariosJson() : peim::peisim::ListScenarios());
            return 0;
          }};
}

Command DefineScenarioShow(CLI::App& Root, Arguments& Args) {
  CLI::App* Scenario = Root.add_subcommand("scenario", "Built-in scenarios");
  // "scenario" alone does nothing, so the parser insists on a subcommand. The Command holds Show,
  // the inner one, because main asks that App whether it was parsed.
  Scenario->require_subcommand(1);
  CLI::App* Show = Scenario->add_subcommand("show", "Print a built-in scenario as TOML, to copy and edit");
  Show->add_option("name", Args.ScenarioName, "Scenario name")->type_name("NAME")->required();
  AddOutputOption(*Show, Args);
  return {Show, [](const Arguments& A, ReportSink& Out) {
            Out.Write(peim::peisim::ShowScenario(A.ScenarioName));
            return 0;
          }};
}

// "trace decode", and "capture" with "trace read" (capture_cli.h).
std::vector<Command> DefineTraceAndCapture(CLI::App& Root, Arguments& Args) {
  CLI::App* Trace = Root.add_subcommand("trace", "Boot traces kept in CMOS");
  Trace->require_subcommand(1);
  CLI::App* Decode = Trace->add_subcommand("decode", "Decode a dump of the extended CMOS bank");
  Decode
      ->add_option("file", Args.Decode.DumpFile,
                   "Dump: 256 or 128 (upper) bytes, binary or hex text, at most 1 MiB (-: standard input)")
      ->type_name("FILE")
      ->required();
  Decode->add_option("--guids", Args.Decode.GuidFile, "Known GUIDs, lines of \"GUID name\", at most 4 MiB")
      ->type_name("FILE");
  Decode->add_flag("--json", Args.Decode.Json, "Print as JSON");
  Decode->add_option("--html", Args.Decode.HtmlFile, "Also draw the bank and its history as one HTML page in this file")
      ->type_name("FILE");
  AddOutputOption(*Decode, Args);
  Decode->footer(kCmosBankLayout);
  // Has to come before the lines below, which use the Capture and Read apps it adds; it takes
  // Trace as well because "trace read" hangs under it.
  peim::peisim::AddCaptureCommands(Root, *Trace, Args.Capture);
  // One function serves capture and trace read: RunCaptureCommands is handed the whole capture
  // command line and tells the two apart from that.
  auto RunCapture = [](const Arguments& A, ReportSink& Out) {
    std::string Text;
    peim::peisim::RunCaptureCommands(A.Capture, Text);
    Out.Write(Text);
    return 0;
  };
  // Only trace read gets the shared -o here; capture leaves Args.Output at "-".
  AddOutputOption(*Args.Capture.Read, Args);
  // Three commands in one list: decode, capture and trace read. Capture names no files for the
  // comparison with -o, since it does not take the shared option.
  return {{Decode,
           [](const Arguments& A, ReportSink& Out) {
             Out.Write(peim::peisim::RunTraceDecode(A.Decode));
             return 0;
           },
           [](const Arguments& A) {
             return Named({A.Decode.DumpFile, A.Decode.GuidFile});
           },
           [](const Arguments& A) { return Named({A.Decode.HtmlFile.value_or("")}); }},
          {Args.Capture.Capture, RunCapture},
          {Args.Capture.Read, RunCapture, [](const Arguments& A) { return Named({A.Capture.ReadArguments.GuidFile}); },
           [](const Arguments& A) { return Named({A.Capture.ReadArguments.HtmlFile.value_or("")}); }}};
}

// The format and its arguments stay as typed until the command runs; escapes, types and counts are
// judged in RunFormat, and the parser only asks that a format is there.
Command DefineFormat(CLI::App& Root, Arguments& Args) {
  CLI::App* Format = Root.add_subcommand("format", "Render a format with the module's print engine");
  Format
      ->add_option("--size", Args.FormatSize,
                   "Buffer size in bytes, terminator included, 0..1000001 (default 255; the engine refuses above "
                   "1000000)")
      ->type_name("N");
  Format->add_option("format", Args.FormatText, "Format string (\\n \\r \\t \\\\ \\xHH escapes)")
      ->type_name("FORMAT")
      ->required();
  Format
      ->add_option("args", Args.FormatArguments,
                   "One per slot the format reads, of the kind it reads: int:N str:TEXT ustr:TEXT guid:GUID "
                   "time:YYYY-MM-DDTHH:MM status:NAME null")
      ->type_name("ARGUMENT...");
  Format->add_flag("--json", Args.FormatJson, "Print the result as one JSON document");
  AddOutputOption(*Format, Args);
  return {Format, [](const Arguments& A, ReportSink& Out) {
            // A size the engine refuses is not bad input: 1000001 passes, and the report then
            // names the refusal with status 0.
            auto Size = peim::peisim::ParseUnsigned(A.FormatSize);
            if (!Size) throw InputError("argument --size \"" + A.FormatSize + "\": malformed number");
            // The fourth parameter is left to its default, so unused slots hold the value the
            // declaration sets.
            auto Result = peim::peisim::RunFormat(*Size, A.FormatText, A.FormatArguments);
            Out.Write(A.FormatJson ? peim::peisim::FormatReportJson(Result) : peim::peisim::FormatReport(Result));
            // An overrun is still reported in full; it only turns the status from 0 to 1.
            return Result.Overrun ? kExitFault : 0;
          }};
}

Command DefineCheck(CLI::App& Root, Arguments& Args) {
  CLI::App* Check = Root.add_subcommand(
      "check", "Boot every given (or built-in) scenario once and judge it against what it expects; for CI");
  Check
      ->add_option("scenarios", Args.Check.Scenarios, "Built-in scenario names or TOML files (default: every built-in)")
      ->type_name("SCENARIO...");
  Check
      ->add_option("--image", Args.Check.ImageFile,
                   "Run this PE32+ or TE image of the module on the emulated CPU (-: standard input)")
      ->type_name("FILE");
  Check
      ->add_option("--fv", Args.Check.VolumeFile,
                   "Run the module in place from this volume (needs --fv-base; -: standard input)")
      ->type_name("FILE");
  Check->add_option("--fv-base", Args.Check.VolumeBase, "Address at which the --fv volume is mapped")
      ->type_name("ADDRESS");
  Check
      ->add_option("--map", Args.Check.MapFile,
                   "With --image or --fv: the image's linker map (default: as boot finds it); without one no level "
                   "can be judged")
      ->type_name("FILE");
  Check->add_option("--junit", Args.Check.JunitFile, "Also write a JUnit XML report to FILE (-: print it instead)")
      ->type_name("FILE");
  Check->add_flag("--json", Args.Check.Json,
                  "Print one JSON document (docs/schemas/peisim-check.schema.json) instead of the lines");
  AddOutputOption(*Check, Args);
  Check->footer(
      "One line per scenario (PASS or FAIL, level, PCD, seed HOB, fault) and a summary. A scenario passes when its "
      "boot ends as its [expect] table states (level, pcd, seed_hob, fault), or, without one, has no platform fault. "
      "Exit status: 0 every scenario passed, 1 one failed, 2 bad input.");
  return {Check, [](const Arguments& A, ReportSink& Out) { return peim::peisim::RunCheckCommand(A.Check, Out); },
          [](const Arguments& A) {
            // All the scenarios count, so "check - --image -" lists standard input twice and main
            // refuses it.
            Paths In = ScenarioFiles(A.Check.Scenarios);
            for (const auto& File : Named({A.Check.ImageFile, A.Check.VolumeFile, A.Check.MapFile})) In.push_back(File);
            return In;
          },
          [](const Arguments& A) { return Named({A.Check.JunitFile}); }};
}

// Every command, in the order --help lists them.
std::vector<Command> Define(CLI::App& Root, Arguments& Args) {
  Root.require_subcommand(1);
  Root.set_version_flag("--version", "peisim " PEISIM_VERSION);
  // The braces evaluate the three calls from left to right, so the subcommands are added in this
  // order.
  std::vector<Command> Commands = {DefineBoot(Root, Args), DefineScenarios(Root, Args), DefineScenarioShow(Root, Args)};
  // The returned vector lives for the whole loop, so its elements can be moved out one by one.
  for (Command& Trace : DefineTraceAndCapture(Root, Args)) Commands.push_back(std::move(Trace));
  Commands.push_back(DefineFormat(Root, Args));
  Commands.push_back(DefineCheck(Root, Args));
  Commands.push_back(DefineCoverage(Root, Args));
  // Stated once, in the tool's own help: set after the commands, which would
  // otherwise each repeat it.
  Root.footer(kLimitsAndStatus);
  return Commands;
}

// OneLine keeps the message to a single line, whatever a file name or a parser message brings into
// it. The status is handed back so that callers can report and return in one statement.
int Fail(int Status, const std::string& Message) {
  std::cerr << "peisim: " << peim::peisim::OneLine(Message) << "\n";
  return Status;
}

}  // namespace

// Standard output could not take the help or version text: status 3.
int FinishHelp(int Status) {
  // The help text may still sit in the stdio buffer, and a full disk shows only when it is written
  // out. Flushing now, with ferror for an earlier failure, lets the status still change from 0 to
  // 3.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    // A reader that closed the pipe needs no message, but the status still says the text was not
    // delivered.
    if (errno == EPIPE) return kExitOutput;
    return Fail(kExitOutput, std::string("standard output: cannot write: ") + std::strerror(errno));
  }
  return Status;
}

// Parsing and running have separate try blocks: errors of the first get a pointer to --help, those
// thrown by the second do not. The status comes from the command itself or from the exception
// type, 2 for InputError and 3 for OutputError.
int main(int argc, char** argv) {
  // Closed standard streams are opened on /dev/null first, so that no file
  // this run opens (a bank lock, a temporary) becomes its standard output.
  if (!peim::file_safety::OpenClosedStandardStreams()) return kExitOutput;
  CLI::App App{"peisim: the NVMe recovery PEIM on a simulated PEI platform"};
  Arguments Args;
  std::vector<Command> Commands = Define(App, Args);
  try {
    // Runs before the parse, so a refusal here wins over anything the parser would say about the
    // same words; an empty string means no objection.
    if (const std::string Refusal = peim::cli::CommandWordsRefusal(App, argc, argv); !Refusal.empty())
      throw InputError(Refusal);
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    // CLI11 throws for --help and --version too, with exit code 0; App.exit prints the text and
    // FinishHelp makes sure it went out.
    if (Error.get_exit_code() == 0) return FinishHelp(App.exit(Error));
    // CLI11 has its own codes for parse errors; they are all replaced by status 2.
    return Fail(kExitBadInput, std::string(Error.what()) + " (see --help)");
  } catch (const InputError& Error) {
    return Fail(kExitBadInput, std::string(Error.what()) + " (see --help)");
  }
  try {
    // The commands are leaves of the tree, so the first parsed one is the command that was chosen,
    // and the loop returns with it.
    for (const Command& C : Commands) {
      if (!C.App->parsed()) continue;
      const Paths Inputs = C.Inputs(Args);
      // Standard input can be read only once. With "boot - --image -" the list holds "-" twice,
      // and the run ends before either is read.
      if (std::count(Inputs.begin(), Inputs.end(), std::filesystem::path("-")) > 1)
        throw InputError("only one input can be standard input (-)");
      // Settled before the command runs, so a report name that clashes with one of its files is
      // refused before the command does any work.
      const std::filesystem::path Target = peim::peisim::OutputTarget(Args.Output, Inputs, C.Outputs(Args));
      std::unique_ptr<ReportSink> Out;
      if (Target.empty()) {
        Out = std::make_unique<peim::peisim::StreamSink>(stdout);
      } else {
        Out = std::make_unique<peim::peisim::FileSink>(Args.Output, Target);
      }
      // Held back until Finish has succeeded. If Finish throws OutputError the status becomes 3,
      // even when the command itself returned 1.
      int Status = C.Run(Args, *Out);
      // Not reached when Run throws, so a failed command never completes its report.
      Out->Finish();
      return Status;
    }
    // Catches a subcommand that the parser accepts but Define put in no Command.
    return Fail(kExitBadInput, "no command (see --help)");
  } catch (const InputError& Error) {
    return Fail(kExitBadInput, Error.what());
  } catch (const peim::peisim::OutputError& Error) {
    if (Error.Errno() == EPIPE) return kExitOutput;  // the reader left: nothing to tell it
    return Fail(kExitOutput, Error.what());
  }
}
