// Test scaffolding: a PEIM entry whose body the test supplies, a notify
// function that reports itself by the label of its descriptor, and a shared
// timeline, so that tests see when the Foundation runs what.
#ifndef PEIM_TESTS_SIM_SCRIPTED_MODULE_H_
#define PEIM_TESTS_SIM_SCRIPTED_MODULE_H_

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pi.h"
#include "sim/fault_log.h"

namespace peim::sim::testing {

inline std::vector<std::string>& Timeline() {
  static std::vector<std::string> Events;
  return Events;
}

using ModuleBodyFn = std::function<EFI_STATUS(const EFI_PEI_SERVICES**)>;

inline ModuleBodyFn& ModuleBody() {
  static ModuleBodyFn Body;
  return Body;
}

// Runs ModuleBody() between "module-begin" and "module-end".
inline EFI_STATUS EFIAPI ScriptedModule(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** PeiServices) {
  Timeline().push_back("module-begin");
  const EFI_STATUS Status = ModuleBody() ? ModuleBody()(PeiServices) : EFI_SUCCESS;
  Timeline().push_back("module-end");
  return Status;
}

// A notify descriptor followed by what its notify function should do; the
// Foundation passes the descriptor back, so the function finds the rest.
struct LabelledNotify {
  EFI_PEI_NOTIFY_DESCRIPTOR Descriptor;
  std::string Label;
  EFI_STATUS Result = EFI_SUCCESS;
  std::function<void()> Action;  // run inside the notify
  // What the notify saw, one entry per run.
  std::vector<void*> PpisSeen;
  std::vector<EFI_PEI_SERVICES**> ServicesSeen;
};

inline EFI_STATUS EFIAPI LabelledNotifyFunction(EFI_PEI_SERVICES** PeiServices,
                                                EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, void* Ppi) {
  auto* Self = reinterpret_cast<LabelledNotify*>(NotifyDescriptor);
  Timeline().push_back("notify:" + Self->Label);
  Self->PpisSeen.push_back(Ppi);
  Self->ServicesSeen.push_back(PeiServices);
  if (Self->Action) Self->Action();
  return Self->Result;
}

inline LabelledNotify MakeNotify(UINTN Flags, const EFI_GUID* Guid, std::string Label) {
  LabelledNotify Notify{{Flags, Guid, &LabelledNotifyFunction}, std::move(Label), EFI_SUCCESS, {}, {}, {}};
  return Notify;
}

inline size_t CountFaults(const FaultLog& Faults, std::string_view Kind) {
  return static_cast<size_t>(std::count_if(Faults.Faults().begin(), Faults.Faults().end(),
                                           [&](const PlatformFault& Fault) { return Fault.Kind == Kind; }));
}

inline std::string DescribeFaults(const FaultLog& Faults) {
  std::string Text;
  for (const auto& Fault : Faults.Faults()) Text += Fault.Kind + ": " + Fault.Detail + "\n";
  return Text;
}

// Resets the shared scaffolding between tests.
inline void ResetScaffolding() {
  Timeline().clear();
  ModuleBody() = nullptr;
}

// Two GUIDs for PPIs of no particular meaning.
inline constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline constexpr EFI_GUID kGuidB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x01}};

constexpr UINTN kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
constexpr UINTN kEnd = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
constexpr UINTN kDispatch = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;

}  // namespace peim::sim::testing

#endif  // PEIM_TESTS_SIM_SCRIPTED_MODULE_H_
