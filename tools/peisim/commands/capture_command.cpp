/*
 * Captures a machine's MSRs, variables, clock and upper CMOS bank into a folder that can be booted
 * as a scenario, and decodes the trace of a live bank. RunCapture checks the folder before it
 * reads the sources, refuses gaps unless a partial capture was asked for, writes the files and
 * then summarizes them. A part may be missing from a CapturedMachine, so both summaries ask
 * Captured before they use its data. Both commands place the 128 bytes they read into a full bank
 * before decoding.
 */
#include "tools/peisim/commands/capture_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "tools/peisim/capture/captured_scenario.h"
#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/schema_version.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/trace/guid_list.h"
#include "tools/peisim/trace/hang_summary.h"
#include "tools/peisim/trace/trace_html.h"
#include "tools/peisim/trace/trace_report.h"

namespace peim::peisim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIndent = "  ";
constexpr size_t kNameColumn = 21;  // the summary's values start after it
// Four bits a digit, so a 64-bit register is shown at full width.
constexpr int kMsrDigits = 16;

std::string DefaultOutDir(const CaptureHost& Host, std::time_t When) {
  std::string Name = "capture-";
  // Other characters become underscores, which keeps the name a single path component: "lab.pc/1"
  // gives "lab_pc_1". The cast is needed because isalnum is undefined for negative char values.
  for (char C : Host.HostName()) Name += (std::isalnum(static_cast<unsigned char>(C)) || C == '-') ? C : '_';
  std::tm Parts{};
  // UTC, so the folder's name does not depend on the machine's time zone.
  gmtime_r(&When, &Parts);
  char Stamp[32];
  std::strftime(Stamp, sizeof(Stamp), "-%Y%m%d-%H%M%S", &Parts);
  return Name + Stamp;
}

// The folder may exist (empty of a capture) or be new in an existing folder;
// an earlier capture is never overwritten.
void CheckOutDir(const fs::path& Dir) {
  std::error_code Error;
  if (fs::exists(Dir, Error)) {
    if (!fs::is_directory(Dir, Error)) throw InputError("--out " + Dir.string() + ": not a folder");
    // Either file alone counts as an earlier capture; unrelated files in the folder do not matter.
    for (const char* Name : {kCaptureScenarioFile, kCaptureBankFile}) {
      if (fs::exists(Dir / Name, Error)) {
        throw InputError("--out " + Dir.string() + ": already holds a capture (" + Name + "); choose another folder");
      }
    }
    return;
  }
  // A bare name has an empty parent, which stands for the current folder. Only the last folder of
  // the path may be new, since WriteCapture creates a single level.
  fs::path Parent = Dir.parent_path().empty() ? "." : Dir.parent_path();
  if (!fs::is_directory(Parent, Error)) {
    throw InputError("--out " + Dir.string() + ": folder " + Parent.string() + " does not exist");
  }
}

// Both files or neither: a failed write takes back what this capture wrote.
void WriteCapture(const fs::path& Dir, const CapturedMachine& Machine, const std::string& Scenario) {
  std::error_code Error;
  // Remembered so that a failed write removes the folder only if this call made it.
  bool Created = !fs::is_directory(Dir, Error);
  if (Created && !fs::create_directory(Dir, Error)) {
    throw InputError("--out " + Dir.string() + ": cannot create: " + Error.message());
  }
  bool WithBank = Machine.Captured(CapturePart::Cmos);
  try {
    // The bank goes first, so a scenario file in the folder means that its captured bank is
    // already there.
    if (WithBank) WriteFileAtomically(Dir / kCaptureBankFile, Machine.Cmos);
    WriteFileAtomically(Dir / kCaptureScenarioFile,
                        std::span(reinterpret_cast<const uint8_t*>(Scenario.data()), Scenario.size()));
  } catch (const InputError&) {
    if (WithBank) fs::remove(Dir / kCaptureBankFile, Error);
    // Removes only an empty folder, so files that something else put there stay. Errors of the
    // cleanup are ignored, and the caller gets the original failure.
    if (Created) fs::remove(Dir, Error);
    throw;
  }
}

// "  label                value".
std::string Row(const std::string& Label, const std::string& Value) {
  // The label's length is capped at 20, so at least one space follows and the subtraction cannot
  // wrap. "clock" gets 21 - 5 = 16 spaces; a label of 30 characters gets one and pushes its value
  // to the right.
  return kIndent + Label + std::string(kNameColumn - std::min(Label.size(), kNameColumn - 1), ' ') + Value + "\n";
}

std::string ClockText(const RtcSpec& C) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%04d-%02d-%02d %02d:%02d:%02d", C.Year, C.Month, C.Day, C.Hour, C.Minute,
                C.Second);
  return Text;
}

std::string Summary(const CapturedMachine& Machine, const fs::path& Dir) {
  std::string Text = "Captured into " + Dir.string() + "\n";
  if (Machine.Captured(CapturePart::Msrs)) {
    for (const auto& Msr : Machine.Msrs) {
      // "absent" is a result of a capture that worked: this register has no value. A part that
      // could not be captured is listed under "missing" instead.
      Text += Row("MSR " + Hex(Msr.Index), Msr.Value ? Hex(*Msr.Value, kMsrDigits) : std::string("absent"));
    }
  }
  if (Machine.Captured(CapturePart::Variables)) {
    for (const auto& Variable : Machine.Variables) {
      Text += Row(Variable.Name, Variable.Found ? std::to_string(Variable.Found->Data.size()) + " bytes" : "absent");
    }
  }
  if (Machine.Captured(CapturePart::Clock)) Text += Row("clock", ClockText(Machine.Clock));
  if (Machine.Captured(CapturePart::Cmos)) {
    Text += Row("CMOS 0x80-0xFF", std::string("128 bytes, in ") + kCaptureBankFile);
    // No GUID list is at hand here, so the trace is decoded and printed without names.
    Text += TraceText(DecodeTrace(PlaceUpperBank(Machine.Cmos)), false, std::string(kIndent) + kIndent);
  }
  Text += Row("missing", Machine.AnyMissing() ? Machine.MissingText() : "none");
  Text += "Replay: peisim boot " + (Dir / kCaptureScenarioFile).string() + "\n";
  return Text;
}

// The summary as one document: what was captured, where, and why a part is missing.
std::string SummaryJson(const CapturedMachine& Machine, const fs::path& Dir) {
  using nlohmann::json;
  json Out = {{"schema_version", kSchemaVersion}, {"folder", Dir.string()}};
  const bool WithBank = Machine.Captured(CapturePart::Cmos);
  Out["files"] = {{"scenario", (Dir / kCaptureScenarioFile).string()},
                  {"cmos", WithBank ? json((Dir / kCaptureBankFile).string()) : json(nullptr)}};
  // Null means that the part was not captured, while an array means that it was. Within the array,
  // a null value marks a single absent register.
  json Msrs = nullptr;
  if (Machine.Captured(CapturePart::Msrs)) {
    Msrs = json::array();
    for (const auto& Msr : Machine.Msrs)
      Msrs.push_back(
          {{"index", Hex(Msr.Index)}, {"value", Msr.Value ? json(Hex(*Msr.Value, kMsrDigits)) : json(nullptr)}});
  }
  Out["msrs"] = Msrs;
  json Variables = nullptr;
  if (Machine.Captured(CapturePart::Variables)) {
    Variables = json::array();
    for (const auto& Variable : Machine.Variables) {
      json Entry = {{"name", Variable.Name}, {"guid", GuidText(Variable.Guid)}, {"found", Variable.Found.has_value()}};
      if (Variable.Found) {
        Entry["attributes"] = Hex(Variable.Found->Attributes, 8);
        Entry["size"] = Variable.Found->Data.size();
      }
      Variables.push_back(Entry);
    }
  }
  Out["variables"] = Variables;
  Out["clock"] = Machine.Captured(CapturePart::Clock) ? json(ClockText(Machine.Clock)) : json(nullptr);
  Out["cmos_trace"] = WithBank ? TraceJson(DecodeTrace(PlaceUpperBank(Machine.Cmos)), false) : json(nullptr);
  json Missing = json::array();
  for (size_t Part = 0; Part < kCapturePartCount; ++Part) {
    // An empty reason means that the part is not missing.
    if (!Machine.Missing[Part].empty())
      Missing.push_back({{"part", kCapturePartNames[Part]}, {"why", Machine.Missing[Part]}});
  }
  Out["missing"] = Missing;
  Out["replay"] = "peisim boot " + (Dir / kCaptureScenarioFile).string();
  return Out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

void RunCapture(const CaptureOptions& Options, const CaptureHost& Host, std::string& Out) {
  // The time is taken once, so the default folder name and the scenario's text carry the same
  // moment.
  CaptureStamp Stamp{Host.Now(), Host.HostName(), Host.KernelRelease(), Host.Machine(), Options.Sources};
  fs::path Dir = Options.OutDir.empty() ? DefaultOutDir(Host, Stamp.When) : Options.OutDir;
  CheckOutDir(Dir);

  CapturedMachine Machine = CaptureMachine(Options.Sources, Host, Options.Partial);
  // Tested first because it holds even with --partial, and because advising --partial would not
  // help when there is nothing left to capture.
  if (Machine.NothingCaptured()) throw InputError("capture: nothing could be captured: " + Machine.MissingText());
  if (Machine.AnyMissing() && !Options.Partial) {
    throw InputError("capture: " + Machine.MissingText() + " (--partial captures the rest)");
  }

  std::string Scenario = CapturedScenarioText(Machine, Stamp);
  WriteCapture(Dir, Machine, Scenario);
  Out = Options.Json ? SummaryJson(Machine, Dir) : Summary(Machine, Dir);
}

std::string RunTraceRead(const TraceReadOptions& Options, const CaptureHost& Host) {
  // The page's path and the GUID list are dealt with before the device is read, so a mistake in
  // either fails early.
  if (Options.HtmlFile) CheckOutputFile("--html", *Options.HtmlFile);
  bool WithNames = !Options.GuidFile.empty();
  std::vector<KnownGuid> Known;
  if (WithNames) Known = ReadGuidList(Options.GuidFile);
  std::string Missing;
  // An empty result leaves the reason in Missing.
  auto Upper = CaptureUpperBank(Options.PortDevice, Host, Missing);
  if (!Upper) throw InputError("trace read: " + Missing);
  const TraceBank Bank = PlaceUpperBank(*Upper);
  DecodedTrace Trace = DecodeTrace(Bank, Known);
  if (Options.HtmlFile)
    WriteHtmlFile("--html", *Options.HtmlFile, TracePageHtml(Bank, Trace, WithNames, Options.PortDevice));
  if (Options.Json) {
    nlohmann::json Json = TraceJson(Trace, WithNames);
    Json["summary"] = HangSummaryJson(Trace, WithNames);
    Json["schema_version"] = kSchemaVersion;
    Json["source"] = Options.PortDevice;
    // Tells a reader of the JSON that only the upper half was read, so the lower half of the bank
    // is not data from the machine.
    Json["form"] = {{"text", false}, {"upper_only", true}};
    return Json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  return "CMOS trace read from " + Options.PortDevice + " (upper 128 bytes)\n" +
         HangSummaryText(Trace, WithNames, kIndent) + "decoded\n" + TraceText(Trace, WithNames, kIndent);
}

}  // namespace peim::peisim
