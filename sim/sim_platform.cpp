/*
 * Builds the platform from its parts and drives them. The foundation, variable store and PCD
 * database write to one shared log and one fault log, so their records can be merged in order.
 * Each install or module run first activates this platform for its own scope, then hands over to
 * the foundation. Run replays boot steps through those same entry points.
 */
#include "sim_platform.h"

#include "seed_watch.h"

namespace peim::sim {
namespace {

struct PpiKindInfo {
  const EFI_GUID* Guid;
  const char* Name;
};

// Indexed by the enumerator's value, so the rows must stay in the order of PpiKind: DynamicPcd is
// 1 and picks the second row.
constexpr PpiKindInfo kPpiKinds[] = {
    {&kReadOnlyVariable2PpiGuid, "read-only-variable"},
    {&kDynamicPcdPpiGuid, "dynamic-pcd"},
    {&kMasterBootModePpiGuid, "master-boot-mode"},
};

// The terminate flag makes each descriptor a complete list of one entry.
constexpr UINTN kSinglePpiFlags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

}  // namespace

const EFI_GUID& PpiKindGuid(PpiKind Kind) { return *kPpiKinds[static_cast<size_t>(Kind)].Guid; }
const char* PpiKindName(PpiKind Kind) { return kPpiKinds[static_cast<size_t>(Kind)].Name; }

BootStep BootStep::Install(PpiKind Kind) {
  BootStep Step;
  Step.What = Action::InstallKind;
  Step.Kind = Kind;
  return Step;
}

BootStep BootStep::Install(const EFI_GUID& Guid, void* Interface) {
  BootStep Step;
  Step.What = Action::InstallInterface;
  Step.Guid = Guid;
  Step.Interface = Interface;
  return Step;
}

BootStep BootStep::Run(std::string Name, PeimEntryPoint Entry) {
  BootStep Step;
  Step.What = Action::RunModule;
  Step.Name = std::move(Name);
  Step.Entry = Entry;
  return Step;
}

// The log and the machine are declared before the parts that take references to them, so they are
// constructed first.
SimPlatform::SimPlatform(SimPlatformConfig Config)
    : foundation_(log_, machine_.Faults(), Config.HobMemorySize),
      variables_(log_, machine_.Faults()),
      pcds_(log_, machine_.Faults()) {
  machine_.SetIdtr(foundation_.IdtBase(), kIdtLimit);
  machine_.SetIdtrDecoy(foundation_.DecoyIdtBase(), kIdtLimit);
}

SimPlatform::Activation::Activation(SimPlatform& Platform)
    : machine_(Platform.machine_),
      faults_(Platform.machine_.Faults()),
      foundation_(Platform.foundation_),
      variables_(Platform.variables_),
      pcds_(Platform.pcds_) {
  InstallSeedWatch();
}

// A removed IDT stays removed, since the machine is not touched here.
void SimPlatform::ClearFaultInjection() {
  omitted_.clear();
  variables_.ClearForcedStatuses();
  pcds_.ClearFailures();
  foundation_.Injection() = {};
}

EFI_STATUS SimPlatform::InstallPpi(PpiKind Kind) {
  // An omitted kind returns before activation, so this call dispatches no due notifications
  // either.
  if (omitted_.count(Kind) != 0) return EFI_SUCCESS;
  void* Interface = nullptr;
  if (Kind == PpiKind::ReadOnlyVariable) Interface = variables_.Ppi();
  if (Kind == PpiKind::DynamicPcd) Interface = pcds_.Ppi();
  // A deque keeps its elements in place when it grows at the end, so descriptors installed earlier
  // keep their addresses.
  descriptors_.push_back({kSinglePpiFlags, &PpiKindGuid(Kind), Interface});
  return InstallPpiList(&descriptors_.back());
}

EFI_STATUS SimPlatform::InstallPpi(const EFI_GUID& Guid, void* Interface) {
  guids_.push_back(Guid);
  descriptors_.push_back({kSinglePpiFlags, &guids_.back(), Interface});
  return InstallPpiList(&descriptors_.back());
}

EFI_STATUS SimPlatform::InstallPpiList(const EFI_PEI_PPI_DESCRIPTOR* List) {
  auto Active = Activate();
  // The status is taken before the dispatch, so what the notifications do cannot replace it.
  const EFI_STATUS Status = foundation_.InstallPpi(List);
  foundation_.DispatchDueNotifications();
  return Status;
}

EFI_STATUS SimPlatform::RunModule(std::string_view Name, PeimEntryPoint Entry) {
  auto Active = Activate();
  return foundation_.RunModule(Name, Entry);
}

void SimPlatform::DispatchDueNotifications() {
  auto Active = Activate();
  foundation_.DispatchDueNotifications();
}

// Step statuses are dropped, so a failing step does not stop the later ones.
void SimPlatform::Run(const std::vector<BootStep>& Steps) {
  for (const auto& Step : Steps) {
    switch (Step.What) {
      case BootStep::Action::InstallKind:
        InstallPpi(Step.Kind);
        break;
      case BootStep::Action::InstallInterface:
        InstallPpi(Step.Guid, Step.Interface);
        break;
      case BootStep::Action::RunModule:
        RunModule(Step.Name, Step.Entry);
        break;
    }
  }
}

}  // namespace peim::sim
