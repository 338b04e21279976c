// PEI services access through the pointer that the Foundation keeps below the
// IDT base.
#include "pei_services.h"

#include "../include/mem.h"
#include "cpu.h"

namespace {
// Finds the PEI services table through the IDT register and forwards three calls to it. Each
// wrapper fetches the pointer anew, passes it back as the service's first argument and returns the
// status unchanged.
constexpr UINTN kServicesPointerSize = 8;
}  // namespace

const EFI_PEI_SERVICES** GetPeiServices() {
  UINT8 Idtr[kIdtrImageSize];
  ReadIdtr(Idtr);
  const UINT64 IdtBase = ReadUnaligned64(Idtr + kIdtrBaseOffset);
  // With an IDT base of 0x1000 the pointer is read from 0xFF8 to 0xFFF, so the base must have
  // readable memory below it.
  const UINT64 Pointer = ReadUnaligned64(reinterpret_cast<const void*>(IdtBase - kServicesPointerSize));
  return reinterpret_cast<const EFI_PEI_SERVICES**>(Pointer);
}

EFI_STATUS LocatePpi(const EFI_GUID* Guid, void** Interface) {
  const EFI_PEI_SERVICES** Services = GetPeiServices();
  return (*Services)->LocatePpi(Services, Guid, 0, nullptr, Interface);
}

EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  const EFI_PEI_SERVICES** Services = GetPeiServices();
  return (*Services)->NotifyPpi(Services, NotifyList);
}

EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, void** Hob) {
  const EFI_PEI_SERVICES** Services = GetPeiServices();
  return (*Services)->CreateHob(Services, Type, Length, Hob);
}
