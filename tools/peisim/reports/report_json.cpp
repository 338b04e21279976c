/*
 * Turns the scenario and the record of a boot into nlohmann::json values for a caller that joins
 * them into one document. Small converters build the leaves, such as clocks, seeds and HOBs, and
 * two larger ones assemble them behind the functions outside the unnamed namespace. Nothing is
 * written out or remembered between calls, so they do not depend on each other. A missing value
 * becomes null and an empty list stays [], so readers find the same keys whatever the run did,
 * apart from a few that depend on the HOB or on showing the seed.
 */
#include "tools/peisim/reports/report_json.h"

#include "tools/peisim/common/sha256.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/reports/report_terms.h"
#include "tools/peisim/trace/trace_report.h"

namespace peim::peisim {
namespace {

using nlohmann::json;

// Both arms are json because the conditional operator needs one common type. Null keeps "no status
// configured" apart from a status that was configured as success.
json Optional(const std::optional<EFI_STATUS>& Status) { return Status ? json(StatusName(*Status)) : json(nullptr); }

// A value of up to 64 bits as "0x..." (upper-case digits): exact in every JSON
// reader, where a number above 2^53 is rounded.
json HexValue(uint64_t Value) { return Hex(Value, 1); }

// The length and fingerprint let two reports be compared without printing the seed; the bytes are
// added only when Show is set. A new field that carries seed content belongs behind the same test.
json SeedJson(std::span<const uint8_t> Seed, bool Show) {
  json Out = {{"length", Seed.size()}, {"sha256_prefix", Fingerprint(Seed)}};
  if (Show) Out["bytes"] = HexByteString(Seed);
  return Out;
}

// The braces become an object because each inner pair starts with a string; nlohmann::json would
// make the whole list an array if one element broke that pattern. The other converters rely on the
// same rule.
json ClockJson(const RtcSpec& Clock) {
  return {{"year", Clock.Year}, {"month", Clock.Month},   {"day", Clock.Day},
          {"hour", Clock.Hour}, {"minute", Clock.Minute}, {"second", Clock.Second}};
}

// Setup is dereferenced without a test, so the report must point at a scenario before this runs.
// Out starts as null and becomes an object at the first key assigned.
json ScenarioJson(const BootReport& Report) {
  const Scenario& S = *Report.Setup;
  json Out;
  Out["name"] = S.Name;
  Out["description"] = S.Description;
  Out["origin"] = S.Origin;
  // Assigned before the loop so that a scenario without MSRs gives []; with push_back alone the
  // key would be absent. The other lists do the same, and the maps start from json::object().
  Out["msrs"] = json::array();
  for (const auto& [Index, Value] : S.Msrs)
    Out["msrs"].push_back({{"index", HexValue(Index)}, {"value", HexValue(Value)}});
  // The timings and kPpiKeys are read with the same K, so both must keep the PPI kinds in one
  // order.
  for (size_t K = 0; K < kPpiKindCount; ++K) Out["ppis"][kPpiKeys[K]] = PpiTimingName(S.Ppis[K]);
  Out["variables"] = json::array();
  for (const auto& V : S.Variables) {
    Out["variables"].push_back({{"name", V.NameText},
                                {"guid", GuidText(V.Guid)},
                                {"attributes", HexValue(V.Attributes)},
                                {"size", V.Data.size()},
                                {"read_status", Optional(V.ReadStatus)}});
  }
  Out["pcd"] = {{"initial", S.Pcd.Initial}, {"set_status", Optional(S.Pcd.SetStatus)}};
  Out["csme"] = {{"behaviour", CsmeModeName(S.Csme.Mode)},
                 {"status", Optional(S.Csme.Status)},
                 {"short_count", S.Csme.ShortCount ? json(*S.Csme.ShortCount) : json(nullptr)},
                 {"seed_material", SeedJson(S.Csme.Seed, Report.ShowSeed)}};
  // This replaces whatever stands under "rtc", so it must come before the advance and the
  // registers are added to the same object.
  Out["rtc"] = ClockJson(S.Rtc);
  Out["rtc"]["advance_minutes"] = S.Rtc.AdvanceMinutes;
  Out["rtc"]["registers"] = json::object();
  for (const auto& [Register, Value] : S.Rtc.Registers) Out["rtc"]["registers"][Hex(Register)] = Value;
  Out["cmos_bytes"] = json::object();
  for (size_t I = 0; I < S.Cmos.size(); ++I) {
    // Unset bytes are skipped, so an absent key means "not set by the scenario" and differs from a
    // byte set to 0. With only byte 16 set to 5, the object holds one entry, keyed by the hex text
    // of 16.
    if (S.Cmos[I]) Out["cmos_bytes"][Hex(I)] = *S.Cmos[I];
  }
  Out["hob"] = {
      {"memory_size", S.Hob.MemorySize}, {"create_status", Optional(S.Hob.CreateStatus)}, {"no_hob", S.Hob.NoHob}};
  Out["services"] = {{"notify_status", Optional(S.Services.NotifyStatus)}};
  Out["modules"] = json::array();
  for (const auto& M : S.Modules) {
    // A module with a message shows it in place of a GUID: exactly one of "guid" and "message" is
    // null.
    Out["modules"].push_back({{"name", M.Name},
                              {"guid", M.Message ? json(nullptr) : json(GuidText(M.Guid))},
                              {"at", M.BeforeOurs ? "before" : "after"},
                              {"message", M.Message ? json(*M.Message) : json(nullptr)}});
  }
  return Out;
}

json HobJson(const HobRecord& Hob, bool ShowSeed) {
  json Out = {{"offset", Hob.Offset}, {"type", Hob.Type}, {"type_name", HobTypeName(Hob.Type)}, {"length", Hob.Length}};
  // The name and data length are added only for a GUID HOB; for other types the keys are absent,
  // not null.
  if (Hob.IsGuidHob) {
    Out["name"] = GuidText(Hob.Name);
    Out["data_length"] = Hob.Data.size();
  }
  Out["seed_hob"] = Hob.IsSeedHob;
  // SeedRecord returns a temporary that the span parameter views until the end of this statement.
  // SeedJson keeps only values computed from it, so nothing dangles afterwards.
  if (Hob.IsSeedHob) Out["seed_record"] = SeedJson(SeedRecord(Hob), ShowSeed);
  return Out;
}

json ExchangeJson(const SeedExchangeRecord& E) {
  json Arguments = json::object();
  // JSON keys are strings, so the argument numbers are converted. nlohmann::json sorts keys as
  // text, which puts "10" ahead of "2"; readers should look arguments up by key and not by
  // position.
  for (const auto& [Number, Value] : E.ScalarArguments) Arguments[std::to_string(Number)] = HexValue(Value);
  return {{"request_bytes", E.RequestBytes},
          {"request", HexByteString(E.Request)},
          {"scalar_arguments", Arguments},
          {"this_is_the_ppi", E.ThisIsThePpi},
          {"response_buffer_is_request_buffer", E.ResponseIsRequestBuffer},
          {"response_length_in", E.ResponseLengthIn},
          {"response_length_out", E.ResponseLengthOut},
          {"accepted", E.RequestAccepted},
          {"mismatches", E.Mismatches},
          {"status", StatusName(E.Status)}};
}

json PortLogJson(const std::vector<sim::PortAccess>& Log) {
  json Out = json::array();
  for (const auto& A : Log) {
    Out.push_back({{"port", HexValue(A.Port)},
                   {"direction", A.Direction == sim::PortDirection::In ? "in" : "out"},
                   {"value", HexValue(A.Value)}});
  }
  return Out;
}

json ImageJson(const ImageRecord& Image) {
  // An empty MapFile or MapNote is shown as null, so a reader tests for null and never for an
  // empty string.
  json Out = {{"file", Image.File},
              {"messages_visible", Image.MessagesCaptured},
              {"map", Image.MapFile.empty() ? json(nullptr) : json(Image.MapFile)},
              {"messages_hidden_because", Image.MapNote.empty() ? json(nullptr) : json(Image.MapNote)},
              {"peak_stack", Image.PeakStack},
              {"stack_budget", Image.StackBudget},
              {"instructions", Image.Instructions},
              {"seed_residue_bytes", Image.ResidueBytes}};
  Out["calls"] = json::array();
  for (const auto& Call : Image.Calls) {
    Out["calls"].push_back({{"what", Call.What},
                            {"status", StatusName(Call.Status)},
                            {"faulted", Call.Faulted},
                            {"instructions", Call.Instructions},
                            {"peak_stack", Call.PeakStack},
                            {"painted_stack", Call.PaintedStack},
                            {"stack_pointer_depth", Call.StackPointerDepth},
                            {"stack_disagreement", Call.StackDisagreement},
                            {"seed_residue_bytes", Call.ResidueBytes},
                            {"seed_residue", Call.Residue},
                            {"deepest_rva", HexValue(Call.DeepestRva)}});
  }
  return Out;
}

json BootJson(const BootRecord& Boot, bool ShowSeed) {
  json Out;
  Out["number"] = Boot.Number;
  Out["rtc"] = ClockJson(Boot.Clock);
  // The level stated in the messages, the write, the read-back and the final value stay under
  // separate keys because they can disagree. A stated level of 1 whose write failed gives
  // level_decided 1 and an error status in pcd_written.
  const auto Decided = DecidedLevel(Boot);
  Out["level_decided"] = Decided ? json(*Decided) : json(nullptr);
  const PcdRecord* Write = PcdWrite(Boot);
  // Write is null when no set was recorded; otherwise it points into Boot.PcdAccesses and is valid
  // only as long as that list is unchanged.
  Out["pcd_written"] = Write ? json{{"value", Write->Value}, {"status", StatusName(Write->Status)}} : json(nullptr);
  const auto ReadBack = PcdReadBack(Boot);
  Out["pcd_read_back"] = ReadBack ? json(*ReadBack) : json(nullptr);
  Out["pcd_final"] = Boot.PcdFinal ? json(*Boot.PcdFinal) : json(nullptr);
  Out["seed_request_armed"] = NotificationRegistered(Boot);
  Out["seed_request_dispatched"] = NotificationDispatched(Boot);
  Out["seed_hob_published"] = Boot.SeedHob() != nullptr;
  Out["messages"] = json::array();
  for (const auto& M : Boot.Messages) {
    Out["messages"].push_back(
        {{"source", M.Source}, {"level", HexValue(M.Level)}, {"level_name", LevelName(M.Level)}, {"text", M.Text}});
  }
  Out["msr_reads"] = json::array();
  for (const auto& R : Boot.MsrReads) {
    // The value of an absent MSR is null, so that it is not mistaken for a register that was read
    // as 0.
    Out["msr_reads"].push_back({{"index", HexValue(R.Index)},
                                {"present", R.Present},
                                {"value", R.Present ? HexValue(R.Value) : json(nullptr)}});
  }
  Out["variable_reads"] = json::array();
  for (const auto& R : Boot.VariableReads) {
    Out["variable_reads"].push_back({{"name", R.Name},
                                     {"guid", GuidText(R.Guid)},
                                     {"size_in", R.SizeIn},
                                     {"size_out", R.SizeOut},
                                     {"status", StatusName(R.Status)}});
  }
  Out["pcd_accesses"] = json::array();
  for (const auto& A : Boot.PcdAccesses) {
    // Only a set has a status to report; a get shows null there.
    Out["pcd_accesses"].push_back({{"operation", A.IsSet ? "set8" : "get8"},
                                   {"token", HexValue(A.Token)},
                                   {"value", A.Value},
                                   {"status", A.IsSet ? json(StatusName(A.Status)) : json(nullptr)}});
  }
  Out["notifications"] = json::array();
  for (const auto& N : Boot.Notifications) {
    Out["notifications"].push_back({{"kind", N.Kind},
                                    {"registrant", N.Registrant},
                                    {"guid", GuidText(N.Guid)},
                                    {"flags", HexValue(N.Flags)},
                                    {"status", StatusName(N.Status)}});
  }
  Out["modules"] = json::array();
  for (const auto& M : Boot.Modules) Out["modules"].push_back({{"name", M.Name}, {"status", StatusName(M.Status)}});
  Out["seed_requests"] = json::array();
  for (const auto& E : Boot.SeedExchanges) Out["seed_requests"].push_back(ExchangeJson(E));
  Out["hobs"] = json::array();
  for (const auto& H : Boot.Hobs) Out["hobs"].push_back(HobJson(H, ShowSeed));
  Out["hob_walk_error"] = Boot.HobWalkError.empty() ? json(nullptr) : json(Boot.HobWalkError);
  Out["cmos_trace"] = TraceJson(Boot.Trace, true);
  Out["port_accesses"] = Boot.PortAccesses;
  Out["port_log"] = PortLogJson(Boot.PortLog);
  Out["image"] = Boot.Image ? ImageJson(*Boot.Image) : json(nullptr);
  Out["faults"] = json::array();
  // All faults are listed in recorded order, while "after_fault" below is worked out from the
  // first one alone, since later faults already lie in its aftermath.
  for (const auto& F : Boot.Faults) Out["faults"].push_back({{"kind", F.Kind}, {"detail", F.Detail}});
  // What follows the first fault is the simulator's, not what hardware does.
  Out["after_fault"] = Boot.Faults.empty() ? json(nullptr) : json(FaultAftermath(Boot.Faults.front()));
  return Out;
}

}  // namespace

json ScenarioReportJson(const BootReport& Report) { return ScenarioJson(Report); }

// BootReportStream::Begin walks this object and writes its entries as top-level members of the
// document, so a key added here appears at the top level. The result must therefore stay an
// object.
json CmosFileJson(const BootReport& Report) {
  return {{"cmos_file", Report.CmosFile.empty() ? json(nullptr) : json(Report.CmosFile)},
          {"cmos_file_target", Report.CmosTarget.empty() ? json(nullptr) : json(Report.CmosTarget)},
          {"cmos_from_file", Report.CmosFromFile}};
}

json BootRecordJson(const BootRecord& Boot, bool ShowSeed) { return BootJson(Boot, ShowSeed); }

}  // namespace peim::peisim
