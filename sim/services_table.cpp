// The EFIAPI members of the simulated services table. Each finds the active
// Foundation, checks the services pointer it was given, and forwards; members
// the Foundation does not serve answer EFI_UNSUPPORTED (or do nothing, for
// those without a status), and CpuIo/PciCfg point at tables of traps.
#include <array>
#include <utility>

#include "active_instance.h"
#include "pei_foundation.h"
#include "platform/host/host_stack.h"
#include "ppi_trap.h"

namespace peim::sim {
namespace {

// The two flags decide which kind of stub UnservedMember picks for the slot, so a wrong flag gives
// the member the wrong behaviour when called.
struct ServiceSlot {
  const char* Name;
  bool HasServicesArgument;  // the first argument is the services pointer
  bool HasStatus;
};

// Every member after the header, in table order (offset 0x18 + 8 * slot).
constexpr ServiceSlot kSlots[] = {
    {"InstallPpi", true, true},       {"ReInstallPpi", true, true},       {"LocatePpi", true, true},
    {"NotifyPpi", true, true},        {"GetBootMode", true, true},        {"SetBootMode", true, true},
    {"GetHobList", true, true},       {"CreateHob", true, true},          {"FfsFindNextVolume", true, true},
    {"FfsFindNextFile", true, true},  {"FfsFindSectionData", true, true}, {"InstallPeiMemory", true, true},
    {"AllocatePages", true, true},    {"AllocatePool", true, true},       {"CopyMem", false, false},
    {"SetMem", false, false},         {"ReportStatusCode", true, true},   {"ResetSystem", true, true},
    {"CpuIo", false, false},          {"PciCfg", false, false},           {"FfsFindFileByName", false, true},
    {"FfsGetFileInfo", false, true},  {"FfsGetVolumeInfo", false, true},  {"RegisterForShadow", false, true},
    {"FindSectionData3", true, true}, {"FfsGetFileInfo2", false, true},   {"ResetSystem2", false, false},
    {"FreePages", true, true},
};
constexpr size_t kSlotCount = sizeof(kSlots) / sizeof(kSlots[0]);
// This ties the number of entries to the structure's size, but not their order; a swapped pair
// would still compile and log the wrong names.
static_assert(sizeof(EFI_PEI_SERVICES) == sizeof(EFI_TABLE_HEADER) + kSlotCount * sizeof(void*), "one slot per member");
// Positions in kSlots, counted from 0. Slot 18 lies at offset 0x18 + 8 * 18 = 0xA8 of the table.
constexpr size_t kCpuIoSlot = 18;
constexpr size_t kPciCfgSlot = 19;
// Trap index of a slot in a table viewed as an array of 8-byte members.
constexpr size_t kHeaderMembers = sizeof(EFI_TABLE_HEADER) / sizeof(void*);

// The services pointer is checked before the caller forwards anything, so a problem with it is
// noted ahead of the effects of the service itself.
PeiFoundation& ActiveFoundation(const char* Service, const EFI_PEI_SERVICES** PeiServices) {
  auto& Foundation = ActiveInstance<PeiFoundation>::Get(Service);
  Foundation.CheckServicesArgument(Service, PeiServices);
  return Foundation;
}

EFI_STATUS EFIAPI InstallPpiMember(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  // Capturing by reference works because OnHostStack hands back the lambda's result, so the
  // arguments are still alive while it runs.
  return host::OnHostStack([&] { return ActiveFoundation("InstallPpi", PeiServices).InstallPpi(PpiList); });
}

EFI_STATUS EFIAPI LocatePpiMember(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid, UINTN Instance,
                                  EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, void** Ppi) {
  return host::OnHostStack(
      [&] { return ActiveFoundation("LocatePpi", PeiServices).LocatePpi(Guid, Instance, PpiDescriptor, Ppi); });
}

EFI_STATUS EFIAPI NotifyPpiMember(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  return host::OnHostStack([&] { return ActiveFoundation("NotifyPpi", PeiServices).NotifyPpi(NotifyList); });
}

EFI_STATUS EFIAPI CreateHobMember(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length, void** Hob) {
  return host::OnHostStack([&] { return ActiveFoundation("CreateHob", PeiServices).CreateHob(Type, Length, Hob); });
}

// Declares only the first argument, although the real members take more. Under the x64 EFIAPI
// convention the caller cleans up the arguments, so the extra ones are simply ignored.
template <size_t Slot>
EFI_STATUS EFIAPI UnsupportedMember(const EFI_PEI_SERVICES** PeiServices) {
  host::OnHostStack([&] { ActiveFoundation(kSlots[Slot].Name, PeiServices).LogUnsupported(kSlots[Slot].Name, true); });
  return EFI_UNSUPPORTED;
}

// For members whose first argument is not the services pointer: checking it as one would misjudge
// an ordinary argument, so only the call is logged.
template <size_t Slot>
EFI_STATUS EFIAPI UnsupportedMemberWithoutServices() {
  host::OnHostStack(
      [] { ActiveInstance<PeiFoundation>::Get(kSlots[Slot].Name).LogUnsupported(kSlots[Slot].Name, true); });
  return EFI_UNSUPPORTED;
}

template <size_t Slot>
void EFIAPI NoStatusMember() {
  host::OnHostStack(
      [] { ActiveInstance<PeiFoundation>::Get(kSlots[Slot].Name).LogUnsupported(kSlots[Slot].Name, false); });
}

template <size_t Slot>
void* UnservedMember() {
  // HasStatus is tested first, so HasServicesArgument has no influence on a slot without a status.
  // SetMem (false, false) gets NoStatusMember, FfsFindFileByName (false, true) the stub without a
  // services check, and GetBootMode (true, true) the one with it.
  if constexpr (!kSlots[Slot].HasStatus) {
    return reinterpret_cast<void*>(&NoStatusMember<Slot>);
  } else if constexpr (kSlots[Slot].HasServicesArgument) {
    return reinterpret_cast<void*>(&UnsupportedMember<Slot>);
  } else {
    return reinterpret_cast<void*>(&UnsupportedMemberWithoutServices<Slot>);
  }
}

template <size_t... Slot>
std::array<void*, kSlotCount> MakeUnserved(std::index_sequence<Slot...>) {
  return {UnservedMember<Slot>()...};
}

// Views the members after the header as an array, with InstallPpi as slot 0. This needs
// pointer-sized members without padding, in line with the size assertion above.
void** Slots(EFI_PEI_SERVICES& Table) { return reinterpret_cast<void**>(&Table.InstallPpi); }

}  // namespace

void PeiFoundation::BuildTable() {
  // The stubs are the same for every Foundation, so they are made once and copied into each table.
  static const auto kUnserved = MakeUnserved(std::make_index_sequence<kSlotCount>());
  table_.Hdr = {PEI_SERVICES_SIGNATURE, kPeiServicesRevision, sizeof(EFI_PEI_SERVICES), 0, 0};
  void** Members = Slots(table_);
  // Fills every slot first, so that none stays null; the served members and the two PPI pointers
  // then overwrite their own entries. Run after those assignments, this loop would undo them.
  for (size_t Slot = 0; Slot < kSlotCount; ++Slot) Members[Slot] = kUnserved[Slot];
  table_.InstallPpi = &InstallPpiMember;
  table_.LocatePpi = &LocatePpiMember;
  table_.NotifyPpi = &NotifyPpiMember;
  table_.CreateHob = &CreateHobMember;
  // These two members point to interfaces, not functions. A caller loads a function pointer
  // through them, so they need a table of traps; a stub's address here would make it read machine
  // code as a pointer. The cast only fits the slot's type, and the shared trap tables must not be
  // written through it.
  Members[kCpuIoSlot] = const_cast<void**>(TrapMembers(TrapTable::CpuIo));
  Members[kPciCfgSlot] = const_cast<void**>(TrapMembers(TrapTable::PciCfg));

  // The decoy: no signature, every member a trap, also the PPI pointers.
  void** Decoy = Slots(decoy_table_);
  for (size_t Slot = 0; Slot < kSlotCount; ++Slot) {
    // Adding the header's 3 members makes the trap index match the real offset: slot 0 becomes
    // member 3 at 0x18, and the last slot, 27, becomes member 30 at 0xF0. That is below 64, so
    // TrapMember does not wrap it.
    Decoy[Slot] = TrapMember(TrapTable::MisplacedServices, kHeaderMembers + Slot);
  }
  Decoy[kCpuIoSlot] = const_cast<void**>(TrapMembers(TrapTable::MisplacedServices));
  Decoy[kPciCfgSlot] = const_cast<void**>(TrapMembers(TrapTable::MisplacedServices));
}

}  // namespace peim::sim
