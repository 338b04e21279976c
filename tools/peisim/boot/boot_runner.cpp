/*
 * Runs one boot on a simulated platform built fresh for it, and copies what the platform and the
 * engine logged into a BootRecord that outlives both. Configure sets up the platform from the
 * scenario, then PPIs and modules are started in a fixed order, and CopyOut gathers the logs
 * before the locals go away. The entry points get no context of their own, so they find the boot
 * in progress through g_run. The same context names the source of each debug message, which is why
 * every entry point changes it on the way in and out.
 */
#include "tools/peisim/boot/boot_runner.h"

#include <chrono>

#include "include/debug_print.h"
#include "platform/host/host_machine.h"
#include "policy/recovery_policy.h"
#include "seed/bios_seed.h"
#include "sim/csme.h"
#include "sim/sim_platform.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/reports/boot_timeline.h"

namespace peim::peisim {
namespace {

// The boot in progress, for the entry points that the Foundation calls (they
// take no context). One boot runs at a time.
struct RunContext {
  // The name put on each debug message at the moment it is printed.
  std::string Source = "platform";
  // Set just while another module runs, and null otherwise; OtherModuleEntry reads it without a
  // check.
  const ModuleSpec* Module = nullptr;
  ModuleRunner* Runner = nullptr;
  sim::PeimEntryPoint Entry = &_ModuleEntryPoint;  // the module: its host build or the runner's
};
// Points to a local of RunBoot and is null outside the stretch in which modules and PPIs run. The
// entry points use it unchecked, so they must not be called outside that stretch.
RunContext* g_run = nullptr;

// The runner gets the first chance, so that the image renders the text when it can. If it
// declines, the host build's DebugPrint does it.
void PrintOtherModuleEntry(const ModuleSpec& Module) {
  if (g_run->Runner != nullptr && g_run->Runner->PrintModuleMessage(Module)) return;
  // The module's text is passed as an argument and not as the format, so a percent sign in it is
  // printed as it stands.
  if (Module.Message) {
    DebugPrint(DEBUG_INFO, kModuleTextFormat, Module.Message->c_str());
  } else {
    DebugPrint(DEBUG_INFO, kModuleEntryFormat, Module.Name.c_str(), &Module.Guid);
  }
}

// Messages carry the module's name while it prints. The source then becomes "notify" before
// returning, because the Foundation dispatches notifications that became due after the entry, and
// their messages are not this module's.
EFI_STATUS EFIAPI OtherModuleEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  g_run->Source = g_run->Module->Name;
  PrintOtherModuleEntry(*g_run->Module);
  g_run->Source = kNotifySource;
  return EFI_SUCCESS;
}

// Runs the host build or the runner's entry, whichever the context holds, and passes its status on
// unchanged. The source changes as in OtherModuleEntry.
EFI_STATUS EFIAPI OurModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  g_run->Source = kModuleName;
  EFI_STATUS Status = g_run->Entry(FileHandle, PeiServices);
  g_run->Source = kNotifySource;
  return Status;
}

// Indexed by the scenario's mode in Configure, so the order must follow that enumeration; the
// compiler does not check it. Too many entries fail to compile, but a missing one would silently
// become the behaviour with value 0.
constexpr std::array<sim::CsmeBehaviour, kCsmeModeCount> kCsmeBehaviours = {
    sim::CsmeBehaviour::Normal,           sim::CsmeBehaviour::ErrorStatus,
    sim::CsmeBehaviour::WarningStatus,    sim::CsmeBehaviour::ResponseFlagClear,
    sim::CsmeBehaviour::OtherCommand,     sim::CsmeBehaviour::NonZeroResult,
    sim::CsmeBehaviour::OtherGroupBits,   sim::CsmeBehaviour::ShortResponse,
    sim::CsmeBehaviour::PartialThenError, sim::CsmeBehaviour::ByteLoopCopy,
    sim::CsmeBehaviour::SeedInRegisters,
};

// Works on single UTF-16 units: each one outside ASCII becomes a question mark, so a surrogate
// pair gives two, and different names can come out alike.
std::string NarrowName(const std::u16string& Name) {
  std::string Text;
  for (char16_t C : Name) Text += C < 0x80 ? static_cast<char>(C) : '?';
  return Text;
}

// Must run before the first PPI or module. Optional settings that the scenario leaves out are not
// touched, so the platform and the engine keep their own defaults.
void Configure(sim::SimPlatform& Platform, sim::Csme& Engine, const Scenario& Setup, const TraceBank& CmosIn,
               const RtcSpec& Clock) {
  for (const auto& [Index, Value] : Setup.Msrs) Platform.SetMsr(Index, Value);
  for (const auto& Variable : Setup.Variables) {
    Platform.AddVariable(Variable.Name, Variable.Guid, Variable.Attributes, Variable.Data);
    if (Variable.ReadStatus) Platform.ForceGetVariableStatus(Variable.Name, Variable.Guid, *Variable.ReadStatus);
  }
  Platform.SetPcd8(PcdNvmeRecoverySupported, Setup.Pcd.Initial);
  if (Setup.Pcd.SetStatus) Platform.FailPcdSet(PcdNvmeRecoverySupported, *Setup.Pcd.SetStatus);
  if (Setup.Hob.CreateStatus) Platform.FailCreateHob(*Setup.Hob.CreateStatus);
  if (Setup.Hob.NoHob) Platform.CreateHobGivesNoHob();
  if (Setup.Services.NotifyStatus) Platform.FailNotifyPpi(*Setup.Services.NotifyStatus);

  std::array<uint8_t, sim::kSeedMaterialSize> Material{};
  // The copy below has no bound of its own, so the two size constants must agree.
  static_assert(sim::kSeedMaterialSize == kSeedMaterialBytes, "seed material sizes agree");
  std::copy(Setup.Csme.Seed.begin(), Setup.Csme.Seed.end(), Material.begin());
  Engine.SetSeedMaterial(Material);
  Engine.SetBehaviour(kCsmeBehaviours[static_cast<size_t>(Setup.Csme.Mode)]);
  if (Setup.Csme.Status) Engine.SetStatus(*Setup.Csme.Status);
  if (Setup.Csme.ShortCount) Engine.SetShortCount(*Setup.Csme.ShortCount);
  if (Setup.Csme.UncheckedHeaderBits) Engine.SetUncheckedHeaderBits(*Setup.Csme.UncheckedHeaderBits);

  sim::RtcCmos& Ports = Platform.Machine().Ports();
  Ports.Bank() = CmosIn;
  Ports.SetDateTime(Clock.Year, Clock.Month, Clock.Day, Clock.Hour, Clock.Minute, Clock.Second);
  // Applied after the date and time, so that registers the scenario names are written last.
  for (const auto& [Register, Value] : Clock.Registers) Ports.SetRtcRegister(Register, Value);
}

void InstallPpi(sim::SimPlatform& Platform, sim::Csme& Engine, PpiKind Kind) {
  switch (Kind) {
    case PpiKind::ReadOnlyVariable:
      Platform.InstallPpi(sim::PpiKind::ReadOnlyVariable);
      break;
    case PpiKind::DynamicPcd:
      Platform.InstallPpi(sim::PpiKind::DynamicPcd);
      break;
    case PpiKind::MasterBootMode:
      Platform.InstallPpi(sim::PpiKind::MasterBootMode);
      break;
    case PpiKind::HeciControl:
      // This PPI is the engine's own interface and not one the platform supplies, so it is
      // installed by GUID and pointer, and the engine must live as long as modules may call it.
      Platform.InstallPpi(sim::kHeciControlPpiGuid, Engine.Ppi());
      break;
  }
}

// Installs in the order of the PpiKind values, whatever order the scenario was written in. Called
// once for each timing; a PPI with another timing is passed over.
void InstallPpis(sim::SimPlatform& Platform, sim::Csme& Engine, const Scenario& Setup, PpiTiming When) {
  for (size_t K = 0; K < kPpiKindCount; ++K) {
    if (Setup.Ppis[K] == When) InstallPpi(Platform, Engine, static_cast<PpiKind>(K));
  }
}

// Called once for each side of the module under test, keeping the scenario's order within each
// side.
void RunModules(sim::SimPlatform& Platform, const Scenario& Setup, bool BeforeOurs) {
  for (const auto& Module : Setup.Modules) {
    if (Module.BeforeOurs != BeforeOurs) continue;
    g_run->Module = &Module;
    Platform.RunModule(Module.Name, &OtherModuleEntry);
    g_run->Module = nullptr;
  }
}

const char* NotifyKindName(sim::NotifyEventKind Kind) {
  switch (Kind) {
    case sim::NotifyEventKind::Registered:
      return "registered";
    case sim::NotifyEventKind::Callback:
      return "callback";
    case sim::NotifyEventKind::Dispatched:
      return "dispatched";
  }
  return "?";
}

constexpr int kScalarArguments[] = {2, 3, 4, 5, 6, 7, 9, 12, 13};

SeedExchangeRecord ExchangeRecord(const sim::Csme& Engine, const sim::CsmeCall& Call) {
  SeedExchangeRecord Out;
  Out.RequestBytes = Call.Request.size();
  Out.Request = Call.Request;
  for (int Number : kScalarArguments) Out.ScalarArguments.emplace_back(Number, Call.Arg(Number));
  // The two pointer checks are made here, while the addresses still mean something. The record
  // keeps the answers, which can be compared between boots.
  Out.ThisIsThePpi = Call.Arg(sim::kArgThis) == reinterpret_cast<uint64_t>(Engine.Ppi());
  Out.ResponseIsRequestBuffer = Call.Arg(sim::kArgResponseBuffer) == Call.Arg(sim::kArgRequestMessage);
  Out.ResponseLengthIn = Call.ResponseLengthIn;
  Out.ResponseLengthOut = Call.ResponseLengthOut;
  Out.RequestAccepted = Call.RequestAccepted;
  for (const auto& Mismatch : Call.Mismatches) Out.Mismatches.push_back(Mismatch.Text());
  Out.Status = Call.Status;
  return Out;
}

// Takes copies, since the platform and the engine are gone once RunBoot returns. Call it after the
// last module and PPI, or later events are missing from the record.
void CopyOut(sim::SimPlatform& Platform, const sim::Csme& Engine, BootRecord& Record) {
  auto& Msrs = Platform.Machine().Msrs();
  for (uint32_t Index : Msrs.Reads()) {
    auto It = Msrs.Values().find(Index);
    // An index without a value is an MSR that the platform does not have: it is recorded as not
    // present, with the value 0.
    Record.MsrReads.push_back({Index, It != Msrs.Values().end(), It != Msrs.Values().end() ? It->second : 0});
  }
  const sim::SimLog& Log = Platform.Log();
  for (const auto& Read : Log.Variables()) {
    Record.VariableReads.push_back({Read.NameValid ? NarrowName(Read.Name) : "<invalid name>", Read.Guid,
                                    Read.DataSizeIn, Read.DataSizeOut, Read.Status, Read.BufferZeroOnEntry});
  }
  for (const auto& Access : Log.Pcds()) {
    Record.PcdAccesses.push_back(
        {Access.Operation == sim::PcdOperation::Set8, Access.Token, Access.Value, Access.Status});
  }
  Record.PcdFinal = Platform.Pcd8(PcdNvmeRecoverySupported);
  for (const auto& Event : Log.Notifications()) {
    Record.Notifications.push_back(
        {NotifyKindName(Event.Kind), Event.Registrant, Event.Guid, Event.Flags, Event.Status});
  }
  for (const auto& Run : Log.Modules()) Record.Modules.push_back({Run.Name, Run.Status});
  for (const auto& Call : Engine.Calls()) Record.SeedExchanges.push_back(ExchangeRecord(Engine, Call));
  const sim::HobList& HobList = Platform.Foundation().Hobs();
  Record.HobMemory.assign(HobList.Start(), HobList.Start() + HobList.MemorySize());
  // The memory holds absolute addresses, so its own address is kept to let a later comparison turn
  // them into offsets.
  Record.HobMemoryAddress = reinterpret_cast<uintptr_t>(HobList.Start());
  sim::HobWalk Walk = Platform.WalkHobs();
  Record.HobWalkError = Walk.Error;
  for (const auto& Hob : Walk.Hobs) {
    // Name, seed mark and data start empty and are filled for GUID HOBs alone.
    HobRecord Entry{Hob.Offset, Hob.Type, Hob.Length, Hob.IsGuidHob(), {}, false, {}};
    if (Entry.IsGuidHob) {
      Entry.Name = Hob.Name();
      Entry.IsSeedHob = GuidEquals(Entry.Name, gBiosSeedHobGuid);
      auto Data = Hob.GuidData();
      Entry.Data.assign(Data.begin(), Data.end());
    }
    Record.Hobs.push_back(std::move(Entry));
  }
  Record.CmosAfter = Platform.Machine().Ports().Bank();
  Record.PortAccesses = Platform.Machine().Ports().Log().size();
  Record.PortLog = Platform.Machine().Ports().Log();
  for (const auto& Fault : Platform.FaultList()) Record.Faults.push_back({Fault.Kind, Fault.Detail});
}

}  // namespace

// Goes through a count of seconds so that carries run through hours, days, months and years: 23:50
// on 31 December plus 20 minutes is 00:10 on 1 January. The month must be valid, but a day past
// its end counts on, so 30 February 2023 becomes 2 March. The other fields are copied unchanged.
RtcSpec AdvanceClock(const RtcSpec& Clock, int Minutes) {
  using namespace std::chrono;
  sys_days Day = year_month_day{year{Clock.Year}, month{static_cast<unsigned>(Clock.Month)},
                                day{static_cast<unsigned>(Clock.Day)}};
  sys_seconds When = Day + hours{Clock.Hour} + minutes{Clock.Minute + Minutes} + seconds{Clock.Second};
  // Rounds down and not towards zero, so the time of day stays non-negative for moments before
  // 1970 too.
  sys_days NewDay = floor<days>(When);
  year_month_day Date{NewDay};
  hh_mm_ss Time{When - NewDay};
  RtcSpec Out = Clock;
  Out.Year = static_cast<int>(Date.year());
  Out.Month = static_cast<int>(static_cast<unsigned>(Date.month()));
  Out.Day = static_cast<int>(static_cast<unsigned>(Date.day()));
  Out.Hour = static_cast<int>(Time.hours().count());
  Out.Minute = static_cast<int>(Time.minutes().count());
  Out.Second = static_cast<int>(Time.seconds().count());
  return Out;
}

BootRecord RunBoot(const Scenario& Setup, const TraceBank& CmosIn, int Number, ModuleRunner* Runner) {
  BootRecord Record;
  Record.Number = Number;
  // With 15 minutes between boots, boot 1 keeps the scenario's clock and boot 3 runs 30 minutes
  // later.
  Record.Clock = AdvanceClock(Setup.Rtc, (Number - 1) * Setup.Rtc.AdvanceMinutes);
  Record.CmosBefore = CmosIn;

  sim::SimPlatformConfig Config;
  Config.HobMemorySize = Setup.Hob.MemorySize;
  sim::SimPlatform Platform(Config);
  // Declared after the platform, whose fault log it points to, so it is destroyed first.
  sim::Csme Engine;
  Engine.SetFaultLog(&Platform.Faults());
  Configure(Platform, Engine, Setup, CmosIn, Record.Clock);
  RunContext Context;
  Context.Runner = Runner;
  if (Runner != nullptr) Context.Entry = Runner->Begin(Platform, Engine);
  g_run = &Context;
  // Reads the source when the message arrives, not when the observer is made. The sequence number
  // places the message among the platform's logged events for the timeline.
  host::ScopedDebugTextObserver Observer([&](uint64_t Level, std::string_view Text) {
    Record.Messages.push_back({Context.Source, Level, std::string(Text), Platform.Log().NextSequence()});
  });
  InstallPpis(Platform, Engine, Setup, PpiTiming::Before);
  RunModules(Platform, Setup, true);
  Platform.RunModule(kModuleName, &OurModuleEntry);
  RunModules(Platform, Setup, false);
  // Installing a PPI can set off notifications outside any module's entry, so their messages go
  // under "notify".
  Context.Source = kNotifySource;
  InstallPpis(Platform, Engine, Setup, PpiTiming::After);
  g_run = nullptr;

  CopyOut(Platform, Engine, Record);
  // Needs the platform alive, and comes after CopyOut so that the runner adds its figures to a
  // filled record.
  if (Runner != nullptr) Runner->End(Record);
  // Uses the seed exchanges that CopyOut stored, so it cannot move above it.
  Record.Timeline = BuildTimeline(Platform.Log(), Record.Messages, Record.SeedExchanges);
  std::vector<KnownGuid> Known;
  for (const auto& Module : Setup.Modules) {
    // Modules with a text of their own do not print their GUID, so just the others are offered to
    // the decoder as names for GUIDs.
    if (!Module.Message) Known.push_back({Module.Guid, Module.Name});
  }
  Record.Trace = DecodeTrace(Record.CmosAfter, Known);
  return Record;
}

}  // namespace peim::peisim
