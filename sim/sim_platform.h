// The simulated platform as one object: the machine behind the CPU seam (IDT,
// MSRs, RTC/CMOS), the PEI Foundation, the variable store, the PCD database and
// the PPIs of other modules. Tests and peisim configure it, inject faults, run
// modules or a list of boot steps, and read its logs, HOB list and faults.
#ifndef PEIM_SIM_SIM_PLATFORM_H_
#define PEIM_SIM_SIM_PLATFORM_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "active_instance.h"
#include "fault_log.h"
#include "hob_walk.h"
#include "pcd_database.h"
#include "pei_foundation.h"
#include "platform/host/host_machine.h"
#include "sim_guids.h"
#include "sim_log.h"
#include "sim_machine.h"
#include "variable_store.h"

namespace peim::sim {

// The PPIs that the platform installs on behalf of other modules.
enum class PpiKind : uint8_t {
  ReadOnlyVariable,  // kReadOnlyVariable2PpiGuid over the variable store
  DynamicPcd,        // kDynamicPcdPpiGuid over the PCD database
  MasterBootMode,    // kMasterBootModePpiGuid, no interface (Ppi null)
};

const EFI_GUID& PpiKindGuid(PpiKind Kind);
const char* PpiKindName(PpiKind Kind);

struct SimPlatformConfig {
  size_t HobMemorySize = kDefaultHobMemorySize;
};

// One step of a boot: another module installs a PPI, or a module runs. Each
// step is followed by the dispatch notifications that became due.
struct BootStep {
  enum class Action : uint8_t { InstallKind, InstallInterface, RunModule };
  Action What = Action::RunModule;
  PpiKind Kind = PpiKind::MasterBootMode;
  EFI_GUID Guid{};
  void* Interface = nullptr;
  std::string Name;
  PeimEntryPoint Entry = nullptr;

  static BootStep Install(PpiKind Kind);
  static BootStep Install(const EFI_GUID& Guid, void* Interface);
  static BootStep Run(std::string Name, PeimEntryPoint Entry);
};

class SimPlatform {
 public:
  explicit SimPlatform(SimPlatformConfig Config = {});
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // ---- configuration ----
  void SetMsr(uint32_t Index, uint64_t Value) { machine_.Msrs().Set(Index, Value); }
  void RemoveMsr(uint32_t Index) { machine_.Msrs().Remove(Index); }
  void AddVariable(std::u16string_view Name, const EFI_GUID& Guid, uint32_t Attributes, std::vector<uint8_t> Data) {
    variables_.Add(Name, Guid, Attributes, std::move(Data));
  }
  void RemoveVariable(std::u16string_view Name, const EFI_GUID& Guid) { variables_.Remove(Name, Guid); }
  void SetPcd8(uint64_t Token, uint8_t Value) { pcds_.Set(Token, Value); }
  std::optional<uint8_t> Pcd8(uint64_t Token) const { return pcds_.Value(Token); }

  // ---- fault injection ----
  void OmitPpi(PpiKind Kind) { omitted_.insert(Kind); }  // InstallPpi(Kind) then installs nothing
  void ForceGetVariableStatus(std::u16string_view Name, const EFI_GUID& Guid, EFI_STATUS Status) {
    variables_.ForceStatus(Name, Guid, Status);
  }
  void FailPcdSet(uint64_t Token, EFI_STATUS Status) { pcds_.FailSet(Token, Status); }
  void FailNotifyPpi(EFI_STATUS Status) { foundation_.Injection().NotifyPpiStatus = Status; }
  void FailCreateHob(EFI_STATUS Status) { foundation_.Injection().CreateHobStatus = Status; }
  void CreateHobGivesNoHob() { foundation_.Injection().CreateHobGivesNoHob = true; }
  void ClearFaultInjection();
  // No IDT set: SIDT records an "idt-unset" fault and answers the decoy IDT.
  void RemoveIdt() { machine_.ClearIdtr(); }

  // ---- PPIs of other modules: installed as by another module, then the due
  // dispatch notifications run (callback notifications run inside) ----
  EFI_STATUS InstallPpi(PpiKind Kind);  // EFI_SUCCESS and nothing installed when omitted
  // Any PPI: the platform keeps the GUID and descriptor, the caller the interface.
  EFI_STATUS InstallPpi(const EFI_GUID& Guid, void* Interface);
  // The caller's own descriptor list, kept alive by the caller.
  EFI_STATUS InstallPpiList(const EFI_PEI_PPI_DESCRIPTOR* List);

  // ---- running ----
  // Runs one module as the Foundation does (the services pointer as argument),
  // then the dispatch notifications that became due. Returns its status.
  EFI_STATUS RunModule(std::string_view Name, PeimEntryPoint Entry);
  void Run(const std::vector<BootStep>& Steps);
  void DispatchDueNotifications();

  // Makes this platform the one behind the CPU seam and the EFIAPI members for
  // the scope's lifetime; RunModule and InstallPpi do so themselves. Tests that
  // call services or PPI members directly hold one.
  class Activation {
   public:
    explicit Activation(SimPlatform& Platform);

   private:
    host::ScopedHostMachine machine_;
    ActiveInstance<FaultLog>::Scope faults_;
    ActiveInstance<PeiFoundation>::Scope foundation_;
    ActiveInstance<VariableStore>::Scope variables_;
    ActiveInstance<PcdDatabase>::Scope pcds_;
  };
  [[nodiscard]] Activation Activate() { return Activation(*this); }

  // ---- views ----
  const EFI_PEI_SERVICES** Services() const { return foundation_.Services(); }
  SimMachine& Machine() { return machine_; }
  PeiFoundation& Foundation() { return foundation_; }
  VariableStore& Variables() { return variables_; }
  PcdDatabase& Pcds() { return pcds_; }
  const SimLog& Log() const { return log_; }
  SimLog& Log() { return log_; }
  FaultLog& Faults() { return machine_.Faults(); }
  const std::vector<PlatformFault>& FaultList() { return machine_.Faults().Faults(); }
  HobWalk WalkHobs() const { return foundation_.Hobs().Walk(); }

 private:
  SimLog log_;
  SimMachine machine_;
  PeiFoundation foundation_;
  VariableStore variables_;
  PcdDatabase pcds_;
  std::set<PpiKind> omitted_;
  std::deque<EFI_GUID> guids_;                      // stable storage for InstallPpi(Guid, ...)
  std::deque<EFI_PEI_PPI_DESCRIPTOR> descriptors_;  // ... and its descriptors
};

}  // namespace peim::sim

#endif  // PEIM_SIM_SIM_PLATFORM_H_
