// Fuzzes the entry-marker parser and DebugPrint with "%a" of arbitrary text.
// Input: the text up to a zero byte, the four clock registers read for a
// timestamp (month, day, hours, minutes, raw), then the 256 bytes of the
// extended CMOS bank as the boot finds them.
// Checked on every input, on the text as the front end renders it (at most
// 254 characters): the marker answers and the GUID record of every text
// (non-hex digits counting as 0) against the model of trace_model.h, parse
// records that do not depend on the
// record's previous bytes, and for DebugPrint: the rendered text, the answer,
// every port access in the documented order with its value (none for a text
// without a marker), the bank equal to the model's, the same port traffic at
// both levels.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/trace_model.h"
#include "include/debug_print.h"
#include "platform/host/host_machine.h"
#include "sim/sim_machine.h"
#include "trace/entry_marker.h"

namespace {

using peim::fuzz::FuzzInput;
using peim::fuzz::ModelBank;
using peim::fuzz::ModelClock;
using peim::fuzz::ModelRecord;
using peim::sim::PortAccess;
using peim::sim::PortDirection;

constexpr size_t kDebugTextLimit = 254;
constexpr uint8_t kClockRegisters[] = {peim::sim::kRtcMonth, peim::sim::kRtcDayOfMonth, peim::sim::kRtcHours,
                                       peim::sim::kRtcMinutes};
constexpr uint8_t kRecordFills[] = {0x00, 0xFF};

ModelRecord Parse(std::string_view Text, uint8_t Fill) {
  // Exactly the text and its terminator, so that a read past them is seen.
  std::vector<CHAR8> Copy(Text.begin(), Text.end());
  Copy.push_back(0);
  ENTRY_TRACE_RECORD Record;
  std::memset(&Record, Fill, sizeof(Record));
  ParseEntryGuid(Copy.data(), Text.size(), &Record);
  ModelRecord Out;
  std::memcpy(Out.data(), Record.Bytes, Out.size());
  return Out;
}

// The parser alone, on a text of any length; returns its record.
ModelRecord CheckParser(std::string_view Text) {
  std::vector<CHAR8> Copy(Text.begin(), Text.end());
  Copy.push_back(0);
  const bool Entry = HasEntryMarker(Copy.data(), Text.size()) != FALSE;
  const bool PeiCore = HasPeiCoreEntryMarker(Copy.data(), Text.size()) != FALSE;
  FUZZ_REQUIRE(Entry == peim::fuzz::ModelHasMarker(Text, peim::fuzz::kModelEntryMarker));
  FUZZ_REQUIRE(PeiCore == peim::fuzz::ModelHasMarker(Text, peim::fuzz::kModelPeiCoreMarker));
  FUZZ_REQUIRE(!PeiCore || Entry);

  const ModelRecord First = Parse(Text, kRecordFills[0]);
  FUZZ_REQUIRE(First == Parse(Text, kRecordFills[1]));
  FUZZ_REQUIRE(peim::fuzz::ModelGuidRecord(Text) == First);
  return First;
}

struct PrintRun {
  BOOLEAN Result = FALSE;
  std::string Observed;
  std::vector<PortAccess> Log;
  ModelBank Bank{};
  bool Faults = false;
};

PrintRun RunDebugPrint(UINTN Level, const std::string& Text, const ModelClock& Clock, const ModelBank& Bank) {
  peim::sim::SimMachine Machine;
  const uint8_t Values[] = {Clock.Month, Clock.Day, Clock.Hour, Clock.Minute};
  for (size_t I = 0; I < sizeof(kClockRegisters); ++I) Machine.Ports().SetRtcRegister(kClockRegisters[I], Values[I]);
  std::memcpy(Machine.Ports().Bank().data(), Bank.data(), Bank.size());

  PrintRun Run;
  {
    peim::host::ScopedHostMachine Installed(Machine);
    peim::host::ScopedDebugTextObserver Observer(
        [&](uint64_t, std::string_view Rendered) { Run.Observed.assign(Rendered); });
    Run.Result = DebugPrint(Level, "%a", Text.c_str());
  }
  Run.Log = Machine.Ports().Log();
  std::memcpy(Run.Bank.data(), Machine.Ports().Bank().data(), Run.Bank.size());
  Run.Faults = !Machine.Faults().Empty();
  return Run;
}

// The run's port traffic equals the documented sequence, access by access.
void CheckPortTraffic(const std::vector<PortAccess>& Log, const std::vector<peim::fuzz::ModelAccess>& Expected) {
  FUZZ_REQUIRE(Log.size() == Expected.size());
  for (size_t I = 0; I < Log.size(); ++I) {
    FUZZ_REQUIRE(Log[I].Port == Expected[I].Port);
    FUZZ_REQUIRE((Log[I].Direction == PortDirection::Out) == Expected[I].Out);
    FUZZ_REQUIRE(Log[I].Value == Expected[I].Value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzInput Input(Data, Size);
  const std::string Text = Input.TakeText();
  ModelClock Clock;
  Clock.Month = Input.TakeInteger<uint8_t>();
  Clock.Day = Input.TakeInteger<uint8_t>();
  Clock.Hour = Input.TakeInteger<uint8_t>();
  Clock.Minute = Input.TakeInteger<uint8_t>();
  ModelBank Bank{};
  Input.Take(Bank.data(), Bank.size());

  // "%a" renders the text as it is, cut at the front end's 254 characters.
  const std::string Rendered = Text.substr(0, kDebugTextLimit);
  const ModelRecord Record = CheckParser(Rendered);
  const bool Entry = peim::fuzz::ModelHasMarker(Rendered, peim::fuzz::kModelEntryMarker);
  const bool PeiCore = peim::fuzz::ModelHasMarker(Rendered, peim::fuzz::kModelPeiCoreMarker);

  const PrintRun Info = RunDebugPrint(DEBUG_INFO, Text, Clock, Bank);
  FUZZ_REQUIRE(Info.Observed == Rendered);
  FUZZ_REQUIRE((Info.Result != FALSE) == Entry);
  FUZZ_REQUIRE(!Info.Faults);
  ModelBank Expected = Bank;
  std::vector<peim::fuzz::ModelAccess> Traffic;
  if (Entry) Traffic = peim::fuzz::ModelEntryTraffic(Expected, PeiCore, Record, Clock);
  CheckPortTraffic(Info.Log, Traffic);
  FUZZ_REQUIRE(Info.Bank == Expected);

  const PrintRun Error = RunDebugPrint(DEBUG_ERROR, Text, Clock, Bank);
  FUZZ_REQUIRE(Error.Result == Info.Result);
  FUZZ_REQUIRE(Error.Log == Info.Log);
  return 0;
}
