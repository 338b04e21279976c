/*
 * Runs a scenario's boots one after another on a single CMOS bank, on the host build or on an
 * emulated firmware image, and reports them. RunBootCommand checks the options, takes the starting
 * bank from a file or from the scenario, and hands the bank each boot leaves to the next one. The
 * boots are streamed to the report first; then come the HTML page, the saved bank, the end of the
 * report and the coverage files. RunCoverageCommand chains banks the same way for the built-in
 * scenarios on one image and gathers their line hits.
 */
#include "tools/peisim/commands/boot_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "emu/link_map.h"
#include "file_safety/locked_file.h"
#include "sim/sim_text.h"
#include "tools/peisim/boot/boot_runner.h"
#include "tools/peisim/boot/image_residue.h"
#include "tools/peisim/boot/image_runner.h"
#include "tools/peisim/boot/volume_image.h"
#include "tools/peisim/capture/upper_bank_reader.h"
#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/schema_version.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/reports/boot_html.h"
#include "tools/peisim/reports/report_stream.h"
#include "tools/peisim/scenarios/scenario_library.h"
#include "tools/peisim/scenarios/scenario_reader.h"

namespace peim::peisim {

TraceBank ScenarioBank(const Scenario& Setup) {
  TraceBank Bank{};
  // Setup.Cmos is indexed over the whole bank, so it must have an entry, set or not, for each bank
  // byte.
  for (size_t I = 0; I < Bank.size(); ++I) Bank[I] = Setup.Cmos[I].value_or(0);
  return Bank;
}

namespace {

// The bank in Bytes, read from Name. A bank that is only read may be the
// upper half alone (0x80-0xFF, where the trace lives), as a capture from a
// board holds it; the lower half is zero.
TraceBank BankBytes(const std::vector<uint8_t>& Bytes, bool Kept, const std::string& Name, const std::string& Option) {
  // Size alone selects the half form, and only for a bank that is not saved back: the save at the
  // end of a run takes a whole bank.
  if (!Kept && Bytes.size() == kUpperBankSize) {
    UpperBank Upper{};
    std::copy(Bytes.begin(), Bytes.end(), Upper.begin());
    return PlaceUpperBank(Upper);
  }
  // The count in the message is capped at the bank size: 300 bytes give "more than 256 bytes", 100
  // bytes give "100 bytes".
  if (Bytes.size() != kTraceBankSize) {
    throw InputError(Option + " " + Name + ": " + (Bytes.size() > kTraceBankSize ? "more than " : "") +
                     std::to_string(std::min(Bytes.size(), kTraceBankSize)) + " bytes; a CMOS bank file holds " +
                     (Kept ? "256" : "256, or the upper 128"));
  }
  TraceBank Bank{};
  std::copy(Bytes.begin(), Bytes.end(), Bank.begin());
  return Bank;
}

// The bank file named by --cmos or --cmos-readonly, checked, locked (--cmos)
// and read; its bytes when it exists.
std::optional<TraceBank> OpenBankFile(const BootOptions& Options, file_safety::LockedFile& File) {
  // Exactly one of the two options is set here: RunBootCommand refuses both together and calls
  // this only when one is given. The dereference below relies on that.
  bool Kept = Options.CmosFile.has_value();
  std::string Option = Kept ? "--cmos" : "--cmos-readonly";
  const std::string& Name = Kept ? *Options.CmosFile : *Options.CmosReadOnlyFile;
  if (Name.empty()) throw InputError("argument " + Option + " \"\": expected a file name");
  if (Name == "-") {
    if (Kept)
      throw InputError(
          "--cmos -: a kept bank is saved back to its file; --cmos-readonly - reads one from standard input");
    // File stays unopened on this path, and RunBootCommand takes its empty name to mean that the
    // bank came from standard input.
    return BankBytes(ReadStandardInput(kTraceBankSize, "a CMOS bank (256 bytes, or the upper 128)"), false,
                     "standard input", Option);
  }
  std::string Error;
  // The notice goes to stderr because standard output carries the report, which may be JSON that a
  // program reads.
  auto Waiting = [&](const std::filesystem::path& Lock) {
    std::fprintf(stderr, "peisim: %s %s: another run holds %s; waiting for it\n", Option.c_str(), Name.c_str(),
                 Lock.c_str());
  };
  if (!File.Open(Name, Kept ? file_safety::FileAccess::Kept : file_safety::FileAccess::ReadOnly, kTraceBankSize, Error,
                 Waiting, "; --cmos-readonly boots from it without saving")) {
    throw InputError(Option + " " + Error);
  }
  // When Open accepts a file that does not exist yet, the empty result makes the run start from
  // the scenario's bank. With --cmos the final bank is still saved under this name.
  if (!File.Existed()) return std::nullopt;
  return BankBytes(File.Bytes(), Kept, Name, Option);
}

// The range is checked in 64 bits before the cast to int, so a huge number is refused rather than
// cut down to a small one. 0 and 1001 both throw.
int ParseBoots(const std::string& Text) {
  auto Value = ParseUnsigned(Text);
  if (!Value || *Value < 1 || *Value > static_cast<uint64_t>(kMaxBoots)) {
    throw InputError("argument --boots \"" + Text + "\": expected a number of boots from 1 to " +
                     std::to_string(kMaxBoots));
  }
  return static_cast<int>(*Value);
}

// The largest 16-bit number, so the cast to uint16_t in OpenGdbServer loses nothing.
constexpr uint64_t kMaxPort = 65535;
// One day. The timeout is multiplied into milliseconds as an int, and 86400 * 1000 = 86,400,000
// still fits; raising this limit needs that product checked again.
constexpr uint64_t kMaxGdbTimeoutSeconds = 86400;
constexpr int kMillisecondsPerSecond = 1000;

// The GDB server of --gdb, listening before the first boot.
std::unique_ptr<emu::GdbServer> OpenGdbServer(const BootOptions& Options, int Boots, bool OnImage) {
  // The option checks all come before Listen, so a refused combination or number opens no port.
  if (!OnImage) throw InputError("--gdb debugs the firmware image: give --image or --fv as well");
  if (Boots != 1) throw InputError("--gdb debugs one boot: it excludes --boots above 1");
  const auto Port = ParseUnsigned(Options.GdbPort);
  if (!Port || *Port < 1 || *Port > kMaxPort)
    throw InputError("argument --gdb \"" + Options.GdbPort + "\": expected a TCP port from 1 to 65535");
  const auto Timeout = ParseUnsigned(Options.GdbTimeout);
  if (!Timeout || *Timeout < 1 || *Timeout > kMaxGdbTimeoutSeconds)
    throw InputError("argument --gdb-timeout \"" + Options.GdbTimeout + "\": expected seconds from 1 to 86400");
  std::string Error;
  // The log callback gets a string_view, which need not end in a zero byte, hence the explicit
  // length in its format. A null server means failure, with the reason in Error.
  auto Server = emu::GdbServer::Listen(
      static_cast<uint16_t>(*Port), static_cast<int>(*Timeout) * kMillisecondsPerSecond,
      [](std::string_view Line) { std::fprintf(stderr, "peisim: %.*s\n", static_cast<int>(Line.size()), Line.data()); },
      Error);
  if (!Server) throw InputError("--gdb " + Error);
  // Printed only once the server listens, so a debugger started on seeing this line finds the port
  // open.
  std::fprintf(stderr, "peisim: gdb: waiting for the debugger on 127.0.0.1:%llu (target remote 127.0.0.1:%llu)\n",
               static_cast<unsigned long long>(*Port), static_cast<unsigned long long>(*Port));
  return Server;
}

}  // namespace

Scenario LoadScenario(const std::string& Argument) {
  if (Argument == "-") {
    // A scenario piped in: the same limit as a file; files it names are found from here.
    constexpr size_t kMaxScenarioText = 16 * 1024 * 1024;
    // Input is read as bytes and then copied to a string, because the reader is shared with the
    // CMOS bank, which is binary.
    const std::vector<uint8_t> Bytes = ReadStandardInput(kMaxScenarioText, "a scenario (16 MiB at most)");
    const std::string Text(Bytes.begin(), Bytes.end());
    Scenario Setup = ReadScenario(Text, "standard input", ".");
    if (Setup.Name.empty()) Setup.Name = "stdin";
    return Setup;
  }
  // An empty argument becomes the default name and then takes the same lookup as a name that was
  // typed.
  std::string Name = Argument.empty() ? std::string(kDefaultScenario) : Argument;
  // A slash skips the built-in lookup, so "./NAME" reaches a file whose name is also that of a
  // built-in scenario. Without a slash the built-in wins.
  if (Name.find('/') == std::string::npos) {
    if (const BuiltinScenario* Builtin = FindBuiltinScenario(Name)) {
      Scenario Setup = ReadScenario(Builtin->Text, "built-in " + std::string(Builtin->Name), ".");
      if (Setup.Name.empty()) Setup.Name = Builtin->Name;
      return Setup;
    }
  }
  std::error_code Error;
  // With an error code, exists() returns false for a path it cannot examine, so that case also
  // ends in the InputError below and not in a filesystem exception.
  if (!std::filesystem::exists(Name, Error)) {
    throw InputError("scenario \"" + Name +
                     "\": no built-in scenario of that name (see \"peisim scenarios\") and no such file");
  }
  return ReadScenarioFile(Name);
}

namespace {

// A file output that cannot be standard output, which carries the report.
void RefuseStandardOutput(const std::string& Option, const std::string& Path) {
  // An option that was not given is an empty path and passes.
  if (Path == "-") throw InputError(Option + " -: standard output carries the report; give a file name");
}

}  // namespace

int RunBootCommand(const BootOptions& Options, ReportSink& Out) {
  int Boots = ParseBoots(Options.Boots);
  RefuseStandardOutput("--coverage", Options.CoverageFile);
  RefuseStandardOutput("--coverage-lcov", Options.LcovFile);
  // The page is written only after the boots; checking its path here lets a bad one fail before
  // they run.
  if (Options.HtmlFile) CheckOutputFile("--html", *Options.HtmlFile);
  if (Options.CmosFile && Options.CmosReadOnlyFile) throw InputError("--cmos and --cmos-readonly exclude each other");
  file_safety::LockedFile File;  // the lock, for --cmos, is held until the bank is saved
  std::optional<TraceBank> FileBank;
  bool BankFromFile = Options.CmosFile || Options.CmosReadOnlyFile;
  // FileBank stays empty when the named file does not exist, which is not an error.
  if (BankFromFile) FileBank = OpenBankFile(Options, File);
  Scenario Setup = LoadScenario(Options.ScenarioArgument);
  // A bank from a file replaces the scenario's bank as a whole; the two are not merged byte by
  // byte.
  TraceBank Bank = FileBank.value_or(ScenarioBank(Setup));

  std::unique_ptr<ImageRunner> Image;
  if (!Options.MapFile.empty() && Options.ImageFile.empty() && Options.VolumeFile.empty())
    throw InputError("--map: the map is the firmware image's: give --image or --fv as well");
  if (!Options.ImageFile.empty()) Image = std::make_unique<ImageRunner>(Options.ImageFile, Options.MapFile);
  // Either option of the pair enters this block, so that one given without the other is reported
  // and not ignored.
  if (!Options.VolumeFile.empty() || !Options.VolumeBase.empty()) {
    if (Image || Options.VolumeFile.empty() || Options.VolumeBase.empty())
      throw InputError("--fv needs --fv-base, and excludes --image");
    Image = OpenVolumeImage(Options.VolumeFile, Options.VolumeBase, Options.MapFile);
  }
  // A volume does not satisfy this option: the default debug image and the test name in the
  // tracefile are both built from ImageFile.
  if (!Options.LcovFile.empty() && Options.ImageFile.empty())
    throw InputError("--coverage-lcov: the coverage is the firmware image's: give --image as well");
  if (!Options.GdbPort.empty()) Image->Debug(OpenGdbServer(Options, Boots, Image != nullptr));
  if (!Options.CoverageFile.empty()) {
    if (Options.ImageFile.empty())
      throw InputError("--coverage: the coverage is the firmware image's: give --image as well");
    // The map is read here whether or not the file is there, since coverage was asked for by name.
    // The HTML page below looks first and falls back to a note.
    Image->ReadMap(Options.MapFile.empty() ? emu::LinkMap::PathBeside(Options.ImageFile) : Options.MapFile);
  }
  // The page draws the image's coverage when its linker map lies beside it.
  std::string CoverageNote;
  // With --coverage the map has been read already, so the page shares that coverage and the search
  // below is skipped.
  bool PageCoverage = !Options.CoverageFile.empty();
  if (Options.HtmlFile && !Options.ImageFile.empty() && !PageCoverage) {
    const std::string Map = emu::LinkMap::PathBeside(Options.ImageFile);
    std::error_code Error;
    // A path that cannot be examined also gives false, so the page gets the note and the boots
    // still run.
    PageCoverage = std::filesystem::is_regular_file(Map, Error);
    if (PageCoverage) {
      Image->ReadMap(Map);
    } else {
      CoverageNote = "Coverage not measured: no linker map " + Map + " beside the image.";
    }
  } else if (Options.HtmlFile && !Options.VolumeFile.empty()) {
    CoverageNote = "Coverage not measured: it needs --image and the image's linker map beside it.";
  }

  BootReport Report;
  // Report holds only a pointer, so Setup must stay alive and in place for as long as the report
  // is used.
  Report.Setup = &Setup;
  if (BankFromFile) {
    Report.CmosFile = File.Named().empty() ? std::string("standard input") : File.Named().string();
    if (File.ThroughLink()) Report.CmosTarget = File.Target().string();
    // False when a file was named but did not exist, in which case the bank is the scenario's.
    Report.CmosFromFile = FileBank.has_value();
    Report.CmosKept = Options.CmosFile.has_value();
  }
  Report.ShowSeed = Options.ShowSeed;
  Report.BootCount = Boots;
  // Each boot is written as it completes and dropped; a report that cannot be
  // written ends the run before the bank is saved.
  BootReportStream Stream(Report, Options.Json, Out);
  std::optional<BootHtmlPage> Page;
  if (Options.HtmlFile) Page.emplace(Report);
  Stream.Begin();
  // Boot N starts from the bank that boot N-1 left. With --boots 3, the third boot sees what the
  // first two wrote, and Bank ends as the third boot's result.
  for (int Number = 1; Number <= Boots; ++Number) {
    BootRecord Record = Image ? RunImageBoot(Setup, Bank, Number, *Image) : RunBoot(Setup, Bank, Number);
    Bank = Record.CmosAfter;
    if (Page) Page->Boot(Record);
    Stream.Boot(Record);
  }
  // End runs only after the save, because it reports how the save went. This flush brings a failed
  // write to light earlier, while the bank file is still untouched.
  Stream.Flush();
  if (Page) {
    // At most one of Coverage and CoverageNote is filled; on the host build both stay empty.
    std::optional<emu::ImageCoverage> Coverage;
    if (PageCoverage) Coverage = Image->Coverage();
    const std::string Html = Page->Finish(Coverage, CoverageNote);
    WriteFileAtomically(*Options.HtmlFile, std::span(reinterpret_cast<const uint8_t*>(Html.data()), Html.size()));
  }
  if (Options.CmosFile) {
    // A failed save is recorded and not thrown yet, so that the report can still be completed with
    // the reason in it.
    Report.CmosWrittenBack = File.Save(Bank, Report.CmosSaveError);
    // Keeps the reason from being empty, since the report and the exception below both rely on it.
    if (!Report.CmosWrittenBack && Report.CmosSaveError.empty()) Report.CmosSaveError = "not saved";
  }
  // Must follow the save, whose outcome is in Report by now. The result says whether a fault was
  // caught and becomes the exit status.
  bool Faulted = Stream.End();
  // The report said so; the status and one line on stderr say it too.
  if (Options.CmosFile && !Report.CmosWrittenBack) throw OutputError("--cmos " + Report.CmosSaveError, 0);
  // Not reached when a kept bank could not be saved: such a run writes neither of the two coverage
  // files.
  if (!Options.CoverageFile.empty()) {
    const std::string Coverage = Image->Coverage().Report();
    WriteFileAtomically(Options.CoverageFile,
                        std::span(reinterpret_cast<const uint8_t*>(Coverage.data()), Coverage.size()));
  }
  if (!Options.LcovFile.empty()) {
    // Lcov fills in these totals; this command does not print them, unlike RunCoverageCommand.
    emu::LineHits Figures;
    const std::string Lcov =
        Image->Lcov(Options.DebugImage.empty() ? DebugImageBeside(Options.ImageFile) : Options.DebugImage,
                    std::filesystem::path(Options.ImageFile).stem().string(), Figures);
    WriteFileAtomically(Options.LcovFile, std::span(reinterpret_cast<const uint8_t*>(Lcov.data()), Lcov.size()));
  }
  const int Status = Faulted ? 1 : 0;
  // Called last, for an image run with or without --gdb, so the session ends with the status the
  // command returns and after the files are written.
  if (Image) Image->EndDebugging(Status);
  return Status;
}

int RunBootCommand(const BootOptions& Options, std::string& Out) {
  StringSink Sink(Out);
  return RunBootCommand(Options, Sink);
}

std::string DebugImageBeside(const std::string& ImagePath) {
  std::filesystem::path Path(ImagePath);
  // Only the last extension is replaced: "out/a.efi" gives "out/a.debug.efi", and "a.b.efi" gives
  // "a.b.debug.efi". A bare name has an empty parent path and stays relative.
  return (Path.parent_path() / (Path.stem().string() + ".debug.efi")).string();
}

constexpr int kCoverageBoots = 2;

int RunCoverageCommand(const CoverageOptions& Options, std::string& Out) {
  if (Options.ImageFile.empty() || Options.LcovFile.empty()) throw InputError("coverage needs --image and --lcov");
  RefuseStandardOutput("--lcov", Options.LcovFile);
  // One runner serves the boots of all scenarios, so its line hits add up across them and Lcov is
  // asked once, after the loop. The CMOS bank, in contrast, starts afresh for each scenario.
  ImageRunner Image(Options.ImageFile);
  const std::string DebugImage = Options.DebugImage.empty() ? DebugImageBeside(Options.ImageFile) : Options.DebugImage;
  int Faulted = 0;
  nlohmann::json Scenarios = nlohmann::json::array();
  std::string Lines;
  for (const auto& Builtin : BuiltinScenarios()) {
    const Scenario Setup = LoadScenario(std::string(Builtin.Name));
    // Two boots in a row on one bank, so that the trace history moves.
    TraceBank Bank = ScenarioBank(Setup);
    bool Fault = false;
    for (int Number = 1; Number <= kCoverageBoots; ++Number) {
      const BootRecord Record = RunImageBoot(Setup, Bank, Number, Image);
      Bank = Record.CmosAfter;
      // A fault in either boot marks the scenario, and a later boot without one does not clear it.
      // Faulted therefore counts scenarios: two faulty boots of one scenario add 1.
      Fault = Fault || !Record.Faults.empty();
    }
    Faulted += Fault ? 1 : 0;
    Lines += std::string(Builtin.Name) + (Fault ? "  (the platform caught a fault)" : "") + "\n";
    Scenarios.push_back({{"name", std::string(Builtin.Name)}, {"fault", Fault}});
  }
  emu::LineHits Figures;
  const std::string Lcov = Image.Lcov(DebugImage, "builtin-scenarios", Figures);
  // Written before the totals go to Out, so a failed write does not leave totals for a file that
  // is not there.
  WriteFileAtomically(Options.LcovFile, std::span(reinterpret_cast<const uint8_t*>(Lcov.data()), Lcov.size()));
  // Both forms return 0 even when a scenario faulted, unlike RunBootCommand; here a fault shows
  // only in the output.
  if (Options.Json) {
    const nlohmann::json Document = {
        {"schema_version", kSchemaVersion}, {"image", Options.ImageFile},
        {"lcov", Options.LcovFile},         {"boots_per_scenario", kCoverageBoots},
        {"scenarios", Scenarios},           {"lines", {{"run", Figures.Hit}, {"total", Figures.Lines}}}};
    // A file name may hold bytes that are not valid UTF-8. The replace handler substitutes them,
    // where the default one would throw.
    Out += Document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return 0;
  }
  Out += Lines + sim::StringPrintf("%zu scenarios (%d with a platform fault); lines run: %zu of %zu (%.1f%%)\n",
                                   BuiltinScenarios().size(), Faulted, Figures.Hit, Figures.Lines, Figures.Percent());
  return 0;
}

std::string ListScenarios() {
  std::string Out;
  size_t Width = 0;
  // A first pass finds the longest name, so that the descriptions line up in one column.
  for (const auto& Builtin : BuiltinScenarios()) Width = std::max(Width, Builtin.Name.size());
  for (const auto& Builtin : BuiltinScenarios()) {
    Scenario Setup = ReadScenario(Builtin.Text, "built-in " + std::string(Builtin.Name), ".");
    std::string Name(Builtin.Name);
    // Leaves two spaces after the longest name: with Width 12, a name of 5 characters is followed
    // by 12 + 2 - 5 = 9 spaces. The count cannot go below 2, as Width is the maximum.
    Out += Name + std::string(Width + 2 - Name.size(), ' ') + Setup.Description + "\n";
  }
  return Out;
}

std::string ListScenariosJson() {
  nlohmann::json Out = {{"schema_version", kSchemaVersion}, {"scenarios", nlohmann::json::array()}};
  for (const auto& Builtin : BuiltinScenarios()) {
    // The description is inside the scenario's text, so each one is parsed in full just to list
    // it.
    Scenario Setup = ReadScenario(Builtin.Text, "built-in " + std::string(Builtin.Name), ".");
    Out["scenarios"].push_back({{"name", std::string(Builtin.Name)}, {"description", Setup.Description}});
  }
  return Out.dump(2) + "\n";
}

// Returns the text as it is stored, without parsing it, so it can be saved to a file, edited and
// booted. Unlike LoadScenario, this does not fall back to a file of that name.
std::string ShowScenario(const std::string& Name) {
  const BuiltinScenario* Builtin = FindBuiltinScenario(Name);
  if (Builtin == nullptr) {
    throw InputError("scenario \"" + Name + "\": no built-in scenario of that name (see \"peisim scenarios\")");
  }
  return std::string(Builtin->Text);
}

}  // namespace peim::peisim
