/*
 * Boots a list of scenarios one after another, judges each boot against what its scenario expects,
 * and turns the verdicts into text lines, a JSON document or JUnit XML. RunCheckCommand drives the
 * run: it rejects conflicting options, chooses what to boot, loads all scenarios, then passes each
 * boot record to JudgeBoot. The two report functions see nothing but the collected verdicts, so a
 * value a report needs must first be stored in CheckVerdict. The exit code comes from the same
 * Passed flags.
 */
#include "tools/peisim/commands/check_command.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "tools/peisim/boot/boot_runner.h"
#include "tools/peisim/boot/image_residue.h"
#include "tools/peisim/boot/image_runner.h"
#include "tools/peisim/boot/volume_image.h"
#include "tools/peisim/commands/boot_command.h"
#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/schema_version.h"
#include "tools/peisim/reports/report_terms.h"
#include "tools/peisim/scenarios/scenario_library.h"

namespace peim::peisim {
namespace {

std::string LevelWord(const std::optional<uint8_t>& Level) { return Level ? std::to_string(*Level) : "none"; }

// Escapes both quote characters as well as the markup ones, because the result goes into attribute
// values and element text alike.
std::string XmlEscaped(const std::string& Text) {
  std::string Out;
  for (const char C : Text) {
    switch (C) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      case '\'':
        Out += "&apos;";
        break;
      // The cast matters where char is signed: the UTF-8 byte 0xC3 would otherwise compare as
      // negative, fall below 0x20 and be replaced by '?'.
      default:
        // XML 1.0 admits no other control character than tab, line feed and carriage return.
        if (static_cast<unsigned char>(C) < 0x20 && C != '\t' && C != '\n' && C != '\r') {
          Out += '?';
        } else {
          Out += C;
        }
    }
  }
  return Out;
}

std::vector<std::string> ScenarioNames(const CheckOptions& Options) {
  if (!Options.Scenarios.empty()) return Options.Scenarios;
  std::vector<std::string> Names;
  for (const auto& Builtin : BuiltinScenarios()) Names.emplace_back(Builtin.Name);
  return Names;
}

}  // namespace

// The fault is compared before anything else, and a mismatch returns at once with Passed still
// false. After that, an empty Problem is what makes a verdict pass, so each new check has to set
// Problem when it fails.
CheckVerdict JudgeBoot(const Scenario& Setup, const BootRecord& Boot) {
  CheckVerdict Verdict;
  Verdict.Name = Setup.Name;
  const std::optional<uint8_t> Level = DecidedLevel(Boot);
  const bool Hob = Boot.SeedHob() != nullptr;
  const std::string Fault = Boot.Faults.empty() ? "" : Boot.Faults.front().Kind;
  Verdict.Level = Level;
  Verdict.Pcd = Boot.PcdFinal;
  Verdict.SeedHob = Hob;
  Verdict.Fault = Fault;
  Verdict.Stated = Setup.Expect.Stated;
  Verdict.Outcome = "level " + LevelWord(Level) + ", PCD " + LevelWord(Boot.PcdFinal) +
                    (Hob ? ", seed HOB" : ", no seed HOB") + (Fault.empty() ? ", no fault" : ", fault " + Fault);
  const ExpectSpec& Expect = Setup.Expect;
  // Both strings are empty when no fault happened and none was expected, so the fault-free case
  // needs no branch of its own.
  if (Fault != Expect.Fault) {
    Verdict.Problem = Fault.empty() ? "no fault, the scenario expects " + Expect.Fault
                                    : "platform fault " + Fault + ": " + Boot.Faults.front().Detail;
    // Added only when both faults exist but differ; when no fault was expected, the text ends
    // after the detail of the one that occurred.
    if (!Expect.Fault.empty() && !Fault.empty()) Verdict.Problem += " (the scenario expects " + Expect.Fault + ")";
    return Verdict;
  }
  // An expected fault that did occur skips these checks and passes. Each expectation is optional,
  // and one the scenario leaves out is not compared. The chain stops at the first difference: with
  // level 1 expected and none decided, Problem reads "level none, the scenario expects 1", and PCD
  // and seed HOB are not looked at.
  if (Fault.empty()) {
    if (Expect.Level && Level != Expect.Level)
      Verdict.Problem = "level " + LevelWord(Level) + ", the scenario expects " + LevelWord(Expect.Level);
    else if (Expect.Pcd && Boot.PcdFinal != Expect.Pcd)
      Verdict.Problem = "PCD " + LevelWord(Boot.PcdFinal) + ", the scenario expects " + LevelWord(Expect.Pcd);
    else if (Expect.SeedHob && Hob != *Expect.SeedHob)
      Verdict.Problem = std::string(Hob ? "a seed HOB" : "no seed HOB") + ", the scenario expects " +
                        (*Expect.SeedHob ? "one" : "none");
  }
  Verdict.Passed = Verdict.Problem.empty();
  return Verdict;
}

// Sums failures and seconds first, since the opening tags carry the totals. There is a single
// suite, so both levels show the same counts; errors and skipped are fixed at 0 because a verdict
// only knows passed or failed.
std::string JunitReport(const std::vector<CheckVerdict>& Verdicts, const std::string& Suite) {
  size_t Failures = 0;
  double Total = 0;
  for (const CheckVerdict& V : Verdicts) {
    Failures += V.Passed ? 0 : 1;
    Total += V.Seconds;
  }
  const std::string Counts =
      " tests=\"" + std::to_string(Verdicts.size()) + "\" failures=\"" + std::to_string(Failures) + "\"";
  std::string Xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"peisim check\"" + Counts +
                    " time=\"" + std::to_string(Total) + "\">\n";
  Xml += "  <testsuite name=\"" + XmlEscaped(Suite) + "\"" + Counts + " errors=\"0\" skipped=\"0\" time=\"" +
         std::to_string(Total) + "\">\n";
  for (const CheckVerdict& V : Verdicts) {
    Xml += "    <testcase classname=\"" + XmlEscaped(Suite) + "\" name=\"" + XmlEscaped(V.Name) + "\" time=\"" +
           std::to_string(V.Seconds) + "\">\n";
    if (!V.Passed)
      Xml += "      <failure message=\"" + XmlEscaped(V.Problem) + "\">" + XmlEscaped(V.Outcome) + "</failure>\n";
    Xml += "      <system-out>" + XmlEscaped(V.Outcome) + "</system-out>\n    </testcase>\n";
  }
  return Xml + "  </testsuite>\n</testsuites>\n";
}

// Values that are absent become null instead of being dropped, so every scenario object has the
// same keys. An empty fault or problem text counts as absent.
std::string CheckReportJson(const std::vector<CheckVerdict>& Verdicts, const std::string& Suite) {
  const auto Level = [](const std::optional<uint8_t>& Value) {
    return Value ? nlohmann::json(*Value) : nlohmann::json(nullptr);
  };
  const auto Text = [](const std::string& Value) {
    return Value.empty() ? nlohmann::json(nullptr) : nlohmann::json(Value);
  };
  nlohmann::json Scenarios = nlohmann::json::array();
  size_t Failed = 0;
  for (const CheckVerdict& V : Verdicts) {
    Failed += V.Passed ? 0 : 1;
    Scenarios.push_back({{"name", V.Name},
                         {"passed", V.Passed},
                         {"level_decided", Level(V.Level)},
                         {"pcd_final", Level(V.Pcd)},
                         {"seed_hob", V.SeedHob},
                         {"fault", Text(V.Fault)},
                         {"problem", Text(V.Problem)},
                         {"expectation_stated", V.Stated}});
  }
  const nlohmann::json Out = {
      {"schema_version", kSchemaVersion},
      {"suite", Suite},
      {"scenarios", Scenarios},
      {"summary", {{"scenarios", Verdicts.size()}, {"passed", Verdicts.size() - Failed}, {"failed", Failed}}}};
  // With the replace handler, bytes that are not UTF-8 come out as U+FFFD; the library's default
  // handler would throw on them.
  return Out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int RunCheckCommand(const CheckOptions& Options, ReportSink& Out) {
  if (Options.Json && Options.JunitFile == "-")
    throw InputError("--json and --junit - both print to standard output: give --junit a file");
  // Stays null when neither an image nor a volume is given; the loop below then takes RunBoot, the
  // host build.
  std::unique_ptr<ImageRunner> Image;
  std::string Suite = "peisim.check.host";
  if (!Options.ImageFile.empty()) {
    if (!Options.VolumeFile.empty() || !Options.VolumeBase.empty()) throw InputError("--image excludes --fv");
    Image = std::make_unique<ImageRunner>(Options.ImageFile, Options.MapFile);
    Suite = "peisim.check.image";
  } else if (!Options.VolumeFile.empty() || !Options.VolumeBase.empty()) {
    if (Options.VolumeFile.empty() || Options.VolumeBase.empty()) throw InputError("--fv needs --fv-base");
    Image = OpenVolumeImage(Options.VolumeFile, Options.VolumeBase, Options.MapFile);
    Suite = "peisim.check.volume";
  }
  if (!Image && !Options.MapFile.empty())
    throw InputError("--map: the map is the firmware image's: give --image or --fv as well");
  // All scenarios are loaded before the first boot, so a name that fails to load ends the command
  // before any result line is written.
  std::vector<Scenario> Setups;
  for (const std::string& Name : ScenarioNames(Options)) Setups.push_back(LoadScenario(Name));

  std::vector<CheckVerdict> Verdicts;
  size_t Width = 0;
  for (const Scenario& Setup : Setups) Width = std::max(Width, Setup.Name.size());
  for (const Scenario& Setup : Setups) {
    const auto Start = std::chrono::steady_clock::now();
    // The bank is built anew from Setup for each boot, while one image runner serves all of them.
    const BootRecord Boot =
        Image ? RunImageBoot(Setup, ScenarioBank(Setup), 1, *Image) : RunBoot(Setup, ScenarioBank(Setup), 1);
    CheckVerdict Verdict = JudgeBoot(Setup, Boot);
    Verdict.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // Pads names so that the outcomes line up: with names of 4 and 9 characters Width is 9, and
    // they get 9 + 2 - 4 = 7 and 9 + 2 - 9 = 2 spaces.
    std::string Line = std::string(Verdict.Passed ? "PASS  " : "FAIL  ") + Setup.Name +
                       std::string(Width + 2 - Setup.Name.size(), ' ') + Verdict.Outcome;
    if (!Verdict.Passed) Line += ": " + Verdict.Problem;
    if (!Setup.Expect.Stated) Line += " (no expectation stated)";
    // The lines are held back when standard output has to be a single XML or JSON document.
    if (Options.JunitFile != "-" && !Options.Json) Out.Write(Line + "\n");
    Verdicts.push_back(std::move(Verdict));
  }
  size_t Failed = 0;
  for (const CheckVerdict& V : Verdicts) Failed += V.Passed ? 0 : 1;
  const std::string Xml = JunitReport(Verdicts, Suite);
  // Returning here skips the summary line, which would otherwise follow the XML on the same
  // stream.
  if (Options.JunitFile == "-") {
    Out.Write(Xml);
    return Failed == 0 ? 0 : 1;
  }
  if (Options.Json) {
    Out.Write(CheckReportJson(Verdicts, Suite));
  } else {
    Out.Write("check: " + std::to_string(Verdicts.size()) + " scenarios, " + std::to_string(Verdicts.size() - Failed) +
              " passed, " + std::to_string(Failed) + " failed\n");
  }
  // Reached with --json too, so one run can print JSON and also leave a JUnit file.
  if (!Options.JunitFile.empty())
    WriteFileAtomically(Options.JunitFile, std::span(reinterpret_cast<const uint8_t*>(Xml.data()), Xml.size()));
  return Failed == 0 ? 0 : 1;
}

}  // namespace peim::peisim
