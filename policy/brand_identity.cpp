// Brand check: the Brand Identity MSR, when the processor has one, must allow
// the NVMe recovery function.
#include "../include/debug_print.h"
#include "../platform/cpu.h"
#include "recovery_policy.h"

// Decides whether the brand permits NVMe recovery: a capability bit is tested first, and the brand
// MSR is read only when that bit is set.
EFI_STATUS GetBrandIdentity(UINT32* BrandIdentity) {
  const UINT32 CoreCapabilities = static_cast<UINT32>(ReadMsr(kMsrCoreCapabilities));
  DebugPrint(DEBUG_INFO, "Core Capabilities MSR (0xCF) value = 0x%x\n", CoreCapabilities);
  // Must precede the read of 0xAE, since RDMSR on an unimplemented register faults.
  if ((CoreCapabilities & kCoreCapabilitiesBrandIdentityPresent) == 0) {
    DebugPrint(DEBUG_INFO, "Brand Identity MSR is not supported.\n");
    return EFI_UNSUPPORTED;
  }
  *BrandIdentity = static_cast<UINT32>(ReadMsr(kMsrBrandIdentity));
  DebugPrint(DEBUG_INFO, "Brand Identity MSR (0xAE) value = 0x%x\n", *BrandIdentity);
  return EFI_SUCCESS;
}

BOOLEAN CheckBrandIdentity() {
  UINT32 BrandIdentity = 0;
  // A processor without the MSR passes: absence does not exclude it.
  if (EFI_ERROR(GetBrandIdentity(&BrandIdentity))) return TRUE;
  // Tests bit 3: 0x08 passes, 0x07 does not.
  if ((BrandIdentity & kBrandIdentityNvmeRecoveryAllowed) != 0) return TRUE;
  DebugPrint(DEBUG_INFO, "NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\n");
  return FALSE;
}
