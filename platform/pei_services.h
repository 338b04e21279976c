// The module's only door into the PEI Foundation: the services pointer found
// below the IDT base, and the three services the module uses.
#ifndef PEIM_PLATFORM_PEI_SERVICES_H_
#define PEIM_PLATFORM_PEI_SERVICES_H_

#include "pi.h"

// The pointer stored in the 8 bytes just below the IDT base; read anew each call.
const EFI_PEI_SERVICES** GetPeiServices();

// LocatePpi(services, Guid, instance 0, no descriptor, Interface).
EFI_STATUS LocatePpi(const EFI_GUID* Guid, void** Interface);

// NotifyPpi(services, NotifyList).
EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);

// CreateHob(services, Type, Length, Hob).
EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, void** Hob);

#endif  // PEIM_PLATFORM_PEI_SERVICES_H_
