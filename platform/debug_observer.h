// Host-only observation point for rendered debug text. Firmware builds compile
// the call away; host builds hand each text to the observer of host_machine.h.
#ifndef PEIM_PLATFORM_DEBUG_OBSERVER_H_
#define PEIM_PLATFORM_DEBUG_OBSERVER_H_

#include "../include/efi_types.h"

#if defined(PEIM_HOST_BUILD)
void HostObserveDebugText(UINTN Level, const CHAR8* Text, UINTN Length);
inline void ObserveDebugText(UINTN Level, const CHAR8* Text, UINTN Length) {
  HostObserveDebugText(Level, Text, Length);
}
#else
inline void ObserveDebugText(UINTN, const CHAR8*, UINTN) {}
#endif

#endif  // PEIM_PLATFORM_DEBUG_OBSERVER_H_
