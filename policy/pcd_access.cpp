// 8-bit dynamic-PCD access through the dynamic-PCD PPI.
#include "../platform/pei_services.h"
#include "module_guids.h"
#include "recovery_policy.h"

// Reads and writes PCDs by locating the PPI, then casting the member at a fixed index to its
// function type and calling it.
const PCD_PPI* LocateDynamicPcdPpi(EFI_STATUS* Status) {
  void* Interface = nullptr;
  const EFI_STATUS LocateStatus = LocatePpi(&gDynamicPcdPpiGuid, &Interface);
  if (Status != nullptr) *Status = LocateStatus;
  if (EFI_ERROR(LocateStatus)) return nullptr;
  return static_cast<const PCD_PPI*>(Interface);
}

UINT8 GetPcd8(UINTN TokenNumber) {
  const PCD_PPI* Pcd = LocateDynamicPcdPpi();
  // The 0 equals kRecoveryLevelNone, so IsNvmeRecoverySupported then answers not supported.
  if (Pcd == nullptr) return 0;
  return reinterpret_cast<PCD_PPI_GET8>(Pcd->Members[kPcdPpiGet8Index])(TokenNumber);
}

EFI_STATUS SetPcd8(UINTN TokenNumber, UINT8 Value) {
  EFI_STATUS Status = EFI_SUCCESS;
  const PCD_PPI* Pcd = LocateDynamicPcdPpi(&Status);
  // A successful locate can still leave Interface null; EFI_NOT_FOUND keeps that from being
  // returned as success.
  if (Pcd == nullptr) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  return reinterpret_cast<PCD_PPI_SET8>(Pcd->Members[kPcdPpiSet8Index])(TokenNumber, Value);
}
