/*
 * Renders the scenario, the boots and the fate of the CMOS bank file as indented plain text.
 * Section helpers append to one string in a fixed order, and thin public functions wrap them so
 * that the caller can write the scenario first, then boot after boot, then the closing line.
 * Fault, level and clock wording comes from report_terms, which the JSON report uses as well. The
 * helpers keep no state, but the order of their calls is the order of the page.
 */
#include "tools/peisim/reports/report_text.h"

#include "tools/peisim/common/escapes.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/sha256.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/reports/report_terms.h"
#include "tools/peisim/trace/trace_report.h"

namespace peim::peisim {
namespace {

// Section headings stand two spaces in and their entries four; deeper lines add spaces to kItem.
constexpr const char* kIndent = "  ";
constexpr const char* kItem = "    ";

// Text longer than Width is kept whole, so a long name pushes its columns to the right and is not
// cut. "INFO" padded to 6 gains two spaces, while a text of exactly 6 gets none, so widths need
// room for a gap.
std::string Pad(std::string Text, size_t Width) {
  if (Text.size() < Width) Text.append(Width - Text.size(), ' ');
  return Text;
}

std::string SeedText(std::span<const uint8_t> Seed, bool Show) {
  std::string Text = std::to_string(Seed.size()) + " bytes, sha256 " + Fingerprint(Seed);
  // The bytes go on a line of their own below the fingerprint. No newline follows them, because
  // the callers end the line themselves.
  if (Show) Text += "\n" + std::string(kItem) + "  " + HexBytesText(Seed);
  return Text;
}

// "bank file F (a link to T), new, to be saved after the run; " and the like.
std::string CmosFileText(const BootReport& Report) {
  // Empty when the bank has no file, so the caller can append the result unconditionally;
  // otherwise it ends in "; " and expects more text after it.
  if (Report.CmosFile.empty()) return {};
  std::string Text = "bank file " + OneLine(Report.CmosFile);
  if (!Report.CmosTarget.empty()) Text += " (a link to " + OneLine(Report.CmosTarget) + ")";
  if (!Report.CmosFromFile) Text += ", new";
  Text += Report.CmosKept ? ", to be saved after the run; " : ", read-only: not written back; ";
  return Text;
}

}  // namespace

// A bank that is not kept has no save to report and gives an empty string. This is meaningful only
// after the save was tried, since CmosWrittenBack and CmosSaveError are read here.
std::string CmosSaveText(const BootReport& Report) {
  if (!Report.CmosKept) return {};
  if (Report.CmosWrittenBack) return "CMOS bank file " + OneLine(Report.CmosFile) + ": saved\n";
  return "CMOS bank file " + OneLine(Report.CmosFile) + ": NOT saved (" + OneLine(Report.CmosSaveError) +
         "); the file is as it was\n";
}

namespace {

// Labels are padded by hand so that the values start in one column; a new label has to keep that
// width. Optional failures are mentioned only when the scenario sets them.
void ScenarioSection(const BootReport& Report, std::string& Out) {
  const Scenario& S = *Report.Setup;
  // Names and texts from the scenario file, shown as the error lines show
  // them: a control byte as \n, \r, \t or \xHH, never raw.
  Out += "Scenario " + OneLine(S.Name) + " (" + OneLine(S.Origin) + ")\n";
  if (!S.Description.empty()) Out += std::string(kIndent) + OneLine(S.Description) + "\n";
  std::string Msrs;
  // The separator goes in front of each entry but the first, judged by whether the string is still
  // empty. That emptiness also selects "none" below.
  for (const auto& [Index, Value] : S.Msrs) Msrs += (Msrs.empty() ? "" : ", ") + Hex(Index) + " = " + Hex(Value, 8);
  Out += std::string(kIndent) + "MSRs        " + (Msrs.empty() ? "none" : Msrs) + "\n";
  std::string Ppis;
  for (size_t K = 0; K < kPpiKindCount; ++K) {
    Ppis += (K == 0 ? "" : ", ") + std::string(kPpiKeys[K]) + " " + PpiTimingName(S.Ppis[K]);
  }
  Out += std::string(kIndent) + "PPIs        " + Ppis + "\n";
  if (S.Variables.empty()) Out += std::string(kIndent) + "variables   none\n";
  for (size_t I = 0; I < S.Variables.size(); ++I) {
    const auto& V = S.Variables[I];
    // Only the first variable carries the label; later ones get twelve spaces, the label's width,
    // and so line up beneath it.
    Out += std::string(kIndent) + (I == 0 ? "variables   " : "            ") + V.NameText + " " + GuidText(V.Guid) +
           "  attributes " + Hex(V.Attributes) + ", " + std::to_string(V.Data.size()) + " bytes";
    if (V.ReadStatus) Out += ", reads fail with " + StatusName(*V.ReadStatus);
    Out += "\n";
  }
  Out += std::string(kIndent) + "PCD 0xB3    initial " + std::to_string(S.Pcd.Initial);
  if (S.Pcd.SetStatus) Out += ", writes fail with " + StatusName(*S.Pcd.SetStatus);
  Out += "\n";
  Out += std::string(kIndent) + "CSME        " + CsmeModeName(S.Csme.Mode);
  if (S.Csme.Status) Out += ", status " + StatusName(*S.Csme.Status);
  if (S.Csme.ShortCount) Out += ", short count " + std::to_string(*S.Csme.ShortCount);
  Out += ", seed material " + SeedText(S.Csme.Seed, Report.ShowSeed) + "\n";
  Out += std::string(kIndent) + "RTC         " + ClockText(S.Rtc);
  // Shown only when the clock moves between boots; an advance of 0 adds nothing to the line.
  if (S.Rtc.AdvanceMinutes != 0) Out += ", +" + std::to_string(S.Rtc.AdvanceMinutes) + " min per boot";
  for (const auto& [Register, Value] : S.Rtc.Registers) Out += ", register " + Hex(Register) + " = " + Hex(Value);
  Out += "\n";
  size_t CmosSet = 0;
  // Counts the bytes the scenario sets, whatever their values, so a byte set to 0 counts as well.
  for (const auto& Byte : S.Cmos) CmosSet += Byte.has_value() ? 1 : 0;
  Out += std::string(kIndent) + "CMOS        " + CmosFileText(Report);
  // A bank file takes precedence over the scenario's bytes. If the scenario sets 3, the line says
  // so and adds that the bank is not from those 3 bytes, so that they are not taken for the
  // contents in use.
  if (Report.CmosFromFile) {
    Out += "the bank comes from the file";
    Out += CmosSet == 0 ? "\n" : ", not from the scenario's " + std::to_string(CmosSet) + " bytes\n";
  } else {
    Out += CmosSet == 0 ? "scenario sets no byte (zero)\n" : "scenario sets " + std::to_string(CmosSet) + " bytes\n";
  }
  Out += std::string(kIndent) + "HOB memory  " + std::to_string(S.Hob.MemorySize) + " bytes";
  if (S.Hob.CreateStatus) Out += ", CreateHob fails with " + StatusName(*S.Hob.CreateStatus);
  if (S.Hob.NoHob) Out += ", CreateHob gives no HOB";
  Out += "\n";
  if (S.Services.NotifyStatus) {
    Out += std::string(kIndent) + "services    NotifyPpi fails with " + StatusName(*S.Services.NotifyStatus) + "\n";
  }
  std::string Before, After;
  for (const auto& M : S.Modules) {
    // The reference picks the list to extend, so modules keep the scenario's order within "before"
    // and within "after".
    std::string& List = M.BeforeOurs ? Before : After;
    List += (List.empty() ? "" : ", ") + OneLine(M.Name);
  }
  Out += std::string(kIndent) + "modules     before: " + (Before.empty() ? "none" : Before) +
         "; after: " + (After.empty() ? "none" : After) + "\n";
}

// A boot with a platform fault leads with the first fault: the simulator went
// on past it, so what the rest of the boot shows is no longer what hardware
// would have done.
void OutcomeLine(const BootRecord& Boot, std::string& Out) {
  // The line is built from independent checks and ends in exactly one newline when there is no
  // fault. A boot without faults whose request was armed but not run reads "..., seed request
  // armed but never dispatched, ...".
  Out += std::string(kIndent) + "outcome: ";
  if (!Boot.Faults.empty()) {
    const FaultRecord& First = Boot.Faults.front();
    Out += "PLATFORM FAULT " + First.Kind + ": " + First.Detail;
    // Only the first fault is spelled out here; the number in parentheses points to the full list
    // at the end of the boot.
    if (Boot.Faults.size() > 1) Out += " (first of " + std::to_string(Boot.Faults.size()) + ")";
    Out += "\n" + std::string(kItem) +
           "what follows the fault is not what hardware would do: " + FaultAftermath(First) + "\n" +
           std::string(kItem) + "then: ";
  }
  Out += LevelText(Boot);
  // PcdFinal is optional because the PCD may hold no defined value, which must not be printed as
  // 0.
  Out += ", PCD holds " + (Boot.PcdFinal ? std::to_string(*Boot.PcdFinal) : std::string("undefined"));
  Out += NotificationRegistered(Boot) ? ", seed request armed" : ", seed request skipped";
  // Dispatch is mentioned only for a registered request, since "never dispatched" would mislead
  // about one that was skipped.
  if (NotificationRegistered(Boot)) Out += NotificationDispatched(Boot) ? " and run" : " but never dispatched";
  Out += Boot.SeedHob() != nullptr ? ", seed HOB published" : ", no seed HOB";
  Out += Boot.Faults.empty() ? ", no fault\n" : ", " + std::to_string(Boot.Faults.size()) + " platform fault(s)\n";
}

// The figures of the firmware image on the emulated CPU, per call into it.
void ImageSection(const ImageRecord& Image, std::string& Out) {
  Out += std::string(kIndent) + "firmware image " + Image.File + " on the emulated CPU\n";
  for (const auto& Call : Image.Calls) {
    // Both stack measurements are printed only when StackDisagreement has text; otherwise the
    // single peak figure stands for them. Residue for a call is its description, while the closing
    // line gives the image's byte count.
    Out += std::string(kItem) + Pad(Call.What, 48) + Pad(StatusName(Call.Status), 22) +
           Pad(std::to_string(Call.Instructions) + " instructions", 20) + "peak stack " +
           std::to_string(Call.PeakStack) + " bytes" +
           (Call.StackDisagreement.empty()
                ? std::string()
                : " (painted " + std::to_string(Call.PaintedStack) + ", stack pointer " +
                      std::to_string(Call.StackPointerDepth) + ": " + Call.StackDisagreement + ")") +
           ", seed residue " + (Call.ResidueBytes == 0 ? std::string("none") : Call.Residue) + ", deepest at RVA " +
           Hex(Call.DeepestRva) + (Call.Faulted ? "  (stopped at a fault)" : "") + "\n";
  }
  // The budget is exceeded only when the peak is greater than it: a peak equal to the budget gets
  // no mark.
  Out += std::string(kItem) + "peak stack " + std::to_string(Image.PeakStack) + " of " +
         std::to_string(Image.StackBudget) + " bytes" + (Image.PeakStack > Image.StackBudget ? " (OVER BUDGET)" : "") +
         ", " + std::to_string(Image.Instructions) +
         " instructions, seed residue (bytes unlike a run with the complemented seed): " +
         (Image.ResidueBytes == 0 ? std::string("none") : std::to_string(Image.ResidueBytes) + " bytes FOUND") + "\n";
}

void MessagesSection(const BootRecord& Boot, std::string& Out) {
  Out += std::string(kIndent) + "debug messages (" + std::to_string(Boot.Messages.size()) + ")\n";
  // Explains how complete the list below is. With an image whose messages could not be captured, a
  // short list does not mean that the module was silent, and MapNote, when set, adds the reason.
  if (Boot.Image && Boot.Image->MessagesCaptured) {
    Out += std::string(kItem) +
           "(rendered by the image's DebugPrint, read where it hands each text to its marker check)\n";
  } else if (Boot.Image) {
    Out += std::string(kItem) +
           "(the image renders its own messages on its own stack, where the platform cannot see\n" +
           std::string(kItem) + " them without the link map beside the image; only their CMOS side, the trace and\n" +
           std::string(kItem) + " port accesses below, is visible)\n";
    if (!Boot.Image->MapNote.empty()) Out += std::string(kItem) + "(" + Boot.Image->MapNote + ")\n";
  }
  for (size_t I = 0; I < Boot.Messages.size(); ++I) {
    const auto& M = Boot.Messages[I];
    // Messages are numbered from 1 for the reader. The text goes through Visible and stands in
    // quotes, so that its end and trailing spaces can be seen.
    Out += std::string(kItem) + Pad(std::to_string(I + 1), 3) + Pad(OneLine(M.Source), 17) +
           Pad(LevelName(M.Level), 6) + "\"" + Visible(M.Text) + "\"\n";
  }
}

void ReadsSection(const BootRecord& Boot, std::string& Out) {
  Out += std::string(kIndent) + "MSRs read\n";
  if (Boot.MsrReads.empty()) Out += std::string(kItem) + "none\n";
  for (const auto& Read : Boot.MsrReads) {
    // An absent MSR is shown as the exception it raises and not as a value, so a stored 0 cannot
    // be mistaken for a register's contents.
    Out += std::string(kItem) + Hex(Read.Index) + (Read.Present ? " = " + Hex(Read.Value, 16) : " absent: #GP") + "\n";
  }
  Out += std::string(kIndent) + "variables read\n";
  if (Boot.VariableReads.empty()) Out += std::string(kItem) + "none\n";
  for (const auto& Read : Boot.VariableReads) {
    // The sizes before and after the call are both shown because the size is an in-out argument of
    // GetVariable: on a buffer that is too small, the second number is the size needed.
    Out += std::string(kItem) + Pad(OneLine(Read.Name), 20) + GuidText(Read.Guid) + "  size " +
           std::to_string(Read.SizeIn) + " -> " + std::to_string(Read.SizeOut) + "  " + StatusName(Read.Status) + "\n";
  }
  Out += std::string(kIndent) + "PCD PcdNvmeRecoverySupported (0xB3)\n";
  for (const auto& Access : Boot.PcdAccesses) {
    // The heading names token 0xB3, so a token is printed only when it differs from that. "read"
    // is padded to the length of "written" to keep the values in one column, and a status follows
    // sets alone.
    Out += std::string(kItem) + (Access.IsSet ? "written " : "read    ") + std::to_string(Access.Value) +
           (Access.Token != 0xB3 ? " (token " + Hex(Access.Token) + ")" : std::string()) +
           (Access.IsSet ? "  " + StatusName(Access.Status) : std::string()) + "\n";
  }
  Out += std::string(kItem) + "holds   " + (Boot.PcdFinal ? std::to_string(*Boot.PcdFinal) : "undefined") + "\n";
}

// Three related lists are printed together: what was registered or dispatched, which modules ran,
// and what was asked of the CSME. Reading them side by side shows whether a notification led to a
// request.
void NotifySection(const BootRecord& Boot, std::string& Out) {
  Out += std::string(kIndent) + "notifications\n";
  if (Boot.Notifications.empty()) Out += std::string(kItem) + "none\n";
  for (const auto& Event : Boot.Notifications) {
    Out += std::string(kItem) + Pad(Event.Kind, 11) + GuidText(Event.Guid) + "  flags " + Hex(Event.Flags, 8) +
           "  by " + OneLine(Event.Registrant) + "  " + StatusName(Event.Status) + "\n";
  }
  Out += std::string(kIndent) + "modules run\n";
  for (const auto& Module : Boot.Modules)
    Out += std::string(kItem) + Pad(OneLine(Module.Name), 20) + StatusName(Module.Status) + "\n";
  Out += std::string(kIndent) + "seed requests to the CSME\n";
  if (Boot.SeedExchanges.empty()) Out += std::string(kItem) + "none\n";
  for (const auto& Exchange : Boot.SeedExchanges) {
    Out += std::string(kItem) + "request " + std::to_string(Exchange.RequestBytes) + " bytes, " +
           (Exchange.RequestAccepted ? "accepted" : "malformed: answered with no seed") + ", SendWithAck " +
           StatusName(Exchange.Status) + "\n";
    Out += std::string(kItem) + "  bytes      " + HexBytesText(Exchange.Request) + "\n";
    std::string Arguments;
    for (const auto& [Number, Value] : Exchange.ScalarArguments)
      Arguments += (Arguments.empty() ? "" : ", ") + std::to_string(Number) + ": " + Hex(Value);
    // Arguments 1, 10 and 11 are described in words, as two identity checks and a count before and
    // after the call. The first two are judged by comparison, so no address is printed that would
    // differ between runs.
    Out += std::string(kItem) + "  arguments  " + Arguments + "; 1 " + (Exchange.ThisIsThePpi ? "is" : "is NOT") +
           " the PPI, 10 " + (Exchange.ResponseIsRequestBuffer ? "is" : "is NOT") +
           " the request buffer, count at 11 " + std::to_string(Exchange.ResponseLengthIn) + " -> " +
           std::to_string(Exchange.ResponseLengthOut) + "\n";
    for (const auto& Mismatch : Exchange.Mismatches) Out += std::string(kItem) + "  differs:   " + Mismatch + "\n";
  }
}

void HobSection(const BootRecord& Boot, bool ShowSeed, std::string& Out) {
  Out += std::string(kIndent) + "HOB list\n";
  // The seed HOB shows its record in place of the plain data size, and the bytes themselves appear
  // only when ShowSeed is set. For other GUID HOBs the data size is enough, and remaining types
  // show just offset, type and length.
  for (const auto& Hob : Boot.Hobs) {
    Out += std::string(kItem) + Hex(Hob.Offset, 4) + "  type " + Hex(Hob.Type, 4) + " " +
           Pad(HobTypeName(Hob.Type), 15) + " length " + std::to_string(Hob.Length);
    if (Hob.IsGuidHob) Out += "  name " + GuidText(Hob.Name);
    if (Hob.IsSeedHob) {
      Out += " (seed HOB)\n" + std::string(kItem) + "      seed record " + SeedText(SeedRecord(Hob), ShowSeed);
    } else if (Hob.IsGuidHob) {
      Out += "  data " + std::to_string(Hob.Data.size()) + " bytes";
    }
    Out += "\n";
  }
  // Printed after the HOBs that were read before the walk stopped, so those entries stay visible
  // and the list is marked as incomplete.
  if (!Boot.HobWalkError.empty()) Out += std::string(kItem) + "walk stopped: " + Boot.HobWalkError + "\n";
}

// The outcome comes first so that a reader can stop there, and the evidence follows. The image
// section appears only for a boot that has an image record. The blank line at the start separates
// this boot from the text before it.
void BootSection(const BootReport& Report, const BootRecord& Boot, std::string& Out) {
  Out += "\nBoot " + std::to_string(Boot.Number) + " of " + std::to_string(Report.BootCount) + " (RTC " +
         ClockText(Boot.Clock) + ")\n";
  OutcomeLine(Boot, Out);
  if (Boot.Image) ImageSection(*Boot.Image, Out);
  MessagesSection(Boot, Out);
  ReadsSection(Boot, Out);
  NotifySection(Boot, Out);
  HobSection(Boot, Report.ShowSeed, Out);
  Out += std::string(kIndent) + "CMOS trace\n" + TraceText(Boot.Trace, true, kItem);
  Out += std::string(kIndent) + "port accesses " + std::to_string(Boot.PortAccesses) + "\n";
  // Access by access, in order, six to a line: direction, port, byte.
  constexpr size_t kAccessesPerLine = 6;
  for (size_t I = 0; I < Boot.PortLog.size(); ++I) {
    const auto& A = Boot.PortLog[I];
    // Each line starts with the number of its first access, counted from 1. Eight accesses make
    // two lines: one marked 1 with six entries, and one marked 7 with two.
    if (I % kAccessesPerLine == 0) Out += std::string(kItem) + Pad(std::to_string(I + 1), 5);
    Out += std::string(A.Direction == sim::PortDirection::In ? "in  " : "out ") + Hex(A.Port) + " " + Hex(A.Value);
    // The line ends after its sixth entry or after the last access, whichever comes first, so a
    // log of exactly six gives one newline and no empty line.
    Out += (I % kAccessesPerLine == kAccessesPerLine - 1 || I + 1 == Boot.PortLog.size()) ? "\n" : "   ";
  }
  Out += std::string(kIndent) + "platform faults";
  if (Boot.Faults.empty()) Out += " none";
  Out += "\n";
  // Lists the first fault again, although the outcome line already quoted it, so that this section
  // is complete by itself.
  for (const auto& Fault : Boot.Faults) Out += std::string(kItem) + Fault.Kind + ": " + Fault.Detail + "\n";
}

}  // namespace

// Must be written before the boots, as it holds the settings they are read against.
std::string ScenarioReportText(const BootReport& Report) {
  std::string Out;
  ScenarioSection(Report, Out);
  return Out;
}

// The report is needed beside the boot for the total number of boots and for ShowSeed; the boot's
// own figures come from the record alone.
std::string BootRecordText(const BootReport& Report, const BootRecord& Boot) {
  std::string Out;
  BootSection(Report, Boot, Out);
  return Out;
}

}  // namespace peim::peisim
