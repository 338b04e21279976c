// A small PEI Foundation: the services table, the PPI database, notifications,
// the HOB list, the IDT block that holds the services pointer, and the
// dispatcher that runs module entries and the dispatch notifications due after
// them. Module calls arrive through the EFIAPI members of services_table.cpp.
#ifndef PEIM_SIM_PEI_FOUNDATION_H_
#define PEIM_SIM_PEI_FOUNDATION_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_log.h"
#include "hob_list.h"
#include "platform/pi.h"
#include "sim_log.h"

namespace peim::sim {

// The PI PEIM entry point (EFI_PEIM_ENTRY_POINT2).
using PeimEntryPoint = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

// Descriptor lists are walked at most this far looking for TERMINATE_LIST.
constexpr size_t kMaxDescriptorListLength = 64;
// A dispatch round that runs more notifications than this is a runaway loop.
constexpr size_t kMaxDispatchPerRound = 1024;
// IDT of 256 16-byte gates.
constexpr size_t kIdtGateCount = 256;
constexpr size_t kIdtGateSize = 16;
constexpr uint16_t kIdtLimit = kIdtGateCount * kIdtGateSize - 1;
constexpr uint32_t kPeiServicesRevision = (1u << 16) | 70;  // PI 1.70

constexpr const char* kPlatformCaller = "platform";

// Failures the tests inject into the services.
struct FoundationFaultInjection {
  std::optional<EFI_STATUS> NotifyPpiStatus;  // NotifyPpi answers it, registering nothing
  std::optional<EFI_STATUS> CreateHobStatus;  // CreateHob answers it, creating nothing
  bool CreateHobGivesNoHob = false;           // CreateHob: EFI_SUCCESS with a null HOB pointer
};

struct InstalledPpi {
  EFI_GUID Guid{};
  const EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
  void* Interface = nullptr;
  std::string Installer;
};

struct RegisteredNotify {
  EFI_GUID Guid{};
  UINTN Flags = 0;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify = nullptr;
  const EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor = nullptr;
  std::string Registrant;
};

class PeiFoundation {
 public:
  PeiFoundation(SimLog& Log, FaultLog& Faults, size_t HobMemorySize = kDefaultHobMemorySize);
  PeiFoundation(const PeiFoundation&) = delete;
  PeiFoundation& operator=(const PeiFoundation&) = delete;

  // The services pointer (the address of the pointer to the table).
  const EFI_PEI_SERVICES** Services() const { return const_cast<const EFI_PEI_SERVICES**>(&table_pointer_); }
  const EFI_PEI_SERVICES& Table() const { return table_; }

  // The IDT: the services pointer sits in the 8 bytes below IdtBase. The
  // decoy answers a missing IDT: its word below the base, and every word of
  // the real IDT, lead to a table of traps instead.
  uint64_t IdtBase() const;
  uint64_t DecoyIdtBase() const;

  // ---- the services, as the EFIAPI members call them ----
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  EFI_STATUS LocatePpi(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, void** Ppi);
  EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
  EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, void** Hob);
  // A member served as unsupported (or, for one without a status, as nothing).
  void LogUnsupported(const char* Service, bool HasStatus);
  // Records a fault when a member gets a services pointer other than ours.
  void CheckServicesArgument(const char* Service, const EFI_PEI_SERVICES** PeiServices);

  // ---- the dispatcher ----
  // Runs Entry with the services pointer, checks the platform state, then runs
  // the dispatch notifications that became due. Returns the entry's status.
  EFI_STATUS RunModule(std::string_view Name, PeimEntryPoint Entry);
  // Runs every due dispatch notification, also those that become due meanwhile.
  void DispatchDueNotifications();
  size_t DueNotificationCount() const { return due_.size(); }

  // Checks the HOB list and the services pointer below the IDT base; records a
  // fault naming After (the module or notify that just returned) when damaged.
  bool VerifyPlatformState(std::string_view After);

  const std::vector<InstalledPpi>& Ppis() const { return ppis_; }
  const std::vector<RegisteredNotify>& Notifications() const { return notifies_; }
  HobList& Hobs() { return hobs_; }
  const HobList& Hobs() const { return hobs_; }
  FoundationFaultInjection& Injection() { return injection_; }
  const std::string& Caller() const { return caller_; }

 private:
  struct DueNotify {
    size_t Notify;  // index into notifies_
    size_t Ppi;     // index into ppis_
  };

  void BuildTable();
  void BuildIdt();
  void RegisterNotify(const EFI_PEI_NOTIFY_DESCRIPTOR& Entry);
  void OnInstalled(size_t PpiIndex);
  void RunCallback(size_t NotifyIndex, size_t PpiIndex);
  void RunNotify(size_t NotifyIndex, size_t PpiIndex, NotifyEventKind Kind);
  void LogCall(const char* Service, std::string Arguments, EFI_STATUS Status);

  SimLog& log_;
  FaultLog& faults_;
  EFI_PEI_SERVICES table_{};
  EFI_PEI_SERVICES* table_pointer_ = &table_;
  EFI_PEI_SERVICES decoy_table_{};
  EFI_PEI_SERVICES* decoy_pointer_ = &decoy_table_;
  std::vector<uint64_t> idt_block_;    // services pointer, then the IDT
  std::vector<uint64_t> decoy_block_;  // decoy services pointer words
  HobList hobs_;
  std::vector<InstalledPpi> ppis_;
  std::vector<RegisteredNotify> notifies_;
  std::deque<DueNotify> due_;
  FoundationFaultInjection injection_;
  std::string caller_ = kPlatformCaller;
  std::string reported_hob_error_;
  uint64_t file_handle_ = 0;  // what the file handle of every module points at
};

}  // namespace peim::sim

#endif  // PEIM_SIM_PEI_FOUNDATION_H_
