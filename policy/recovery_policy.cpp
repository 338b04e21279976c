// The support-level policy and the module entry.
#include "recovery_policy.h"

#include "../include/debug_print.h"
#include "../include/mem.h"
#include "../platform/pei_services.h"
#include "../seed/bios_seed.h"
#include "module_guids.h"

namespace {

// The names at their type's alignment, not padded to 16 as large arrays are.
alignas(CHAR16) constexpr CHAR16 kNvmeRecoverHiiName[] = u"NvmeRecoverHii";
alignas(CHAR16) constexpr CHAR16 kNvmeRecoveryInfoVarName[] = u"NvmeRecoveryInfoVar";

// NvmeRecoverHii: 24 bytes read; the byte at offset 2 is the recovery option.
constexpr UINTN kNvmeRecoverHiiSize = 24;
constexpr UINTN kRecoveryOptionOffset = 2;
constexpr UINT8 kRecoveryOptionEnabled = 1;

// NvmeRecoveryInfoVar: 16 bytes read; the 32-bit value at offset 8 selects 1 or 2.
constexpr UINTN kNvmeRecoveryInfoVarSize = 16;
constexpr UINTN kRecoveryInfoOffset = 8;
constexpr UINT32 kRecoveryInfoFull = 1;

// Reads a variable into a zeroed buffer, so that bytes a short variable does
// not supply read as zero.
EFI_STATUS ReadVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables, const CHAR16* Name, const EFI_GUID* Guid,
                        UINT8* Buffer, UINTN Size) {
  ZeroMem(Buffer, Size);
  UINTN DataSize = Size;
  return Variables->GetVariable(Variables, Name, Guid, nullptr, &DataSize, Buffer);
}

UINT8 LevelFromVariables() {
  void* Interface = nullptr;
  if (EFI_ERROR(LocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, &Interface))) {
    DebugPrint(DEBUG_ERROR, "Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\n");
    return kRecoveryLevelNone;
  }
  const auto* Variables = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Interface);

  UINT8 Hii[kNvmeRecoverHiiSize];
  const EFI_STATUS HiiStatus = ReadVariable(Variables, kNvmeRecoverHiiName, &gNvmeRecoverHiiGuid, Hii, sizeof(Hii));
  if (HiiStatus == EFI_NOT_FOUND) return kRecoveryLevelNone;
  if (EFI_ERROR(HiiStatus)) {
    DebugPrint(DEBUG_ERROR, "Failed to get the variable\n");
    return kRecoveryLevelNone;
  }
  if (Hii[kRecoveryOptionOffset] != kRecoveryOptionEnabled) return kRecoveryLevelNone;

  UINT8 Info[kNvmeRecoveryInfoVarSize];
  const EFI_STATUS InfoStatus =
      ReadVariable(Variables, kNvmeRecoveryInfoVarName, &gNvmeRecoveryInfoVarGuid, Info, sizeof(Info));
  if (EFI_ERROR(InfoStatus)) return kRecoveryLevelPartial;
  return ReadUnaligned32(Info + kRecoveryInfoOffset) == kRecoveryInfoFull ? kRecoveryLevelFull : kRecoveryLevelPartial;
}

}  // namespace

void SetNvmeRecoverySupportPcd() {
  const UINT8 Level = CheckBrandIdentity() ? LevelFromVariables() : kRecoveryLevelBrandExcluded;
  SetPcd8(PcdNvmeRecoverySupported, Level);
  DebugPrint(DEBUG_INFO, "Set Dynamics PcdNvmeRecoverySupported = %d\n", static_cast<UINT32>(Level));
}

UINT8 IsNvmeRecoverySupported() {
  const UINT8 Value = GetPcd8(PcdNvmeRecoverySupported);
  return (Value == kRecoveryLevelFull || Value == kRecoveryLevelPartial) ? kNvmeRecoverySupported
                                                                         : kNvmeRecoveryNotSupported;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  SetNvmeRecoverySupportPcd();
  if (IsNvmeRecoverySupported() == kNvmeRecoverySupported) {
    NotifyPpi(&BiosSeedNotifyDescriptor);
  } else {
    DebugPrint(DEBUG_INFO, "NVMe Recovery Function is not supported, skip csme seed request.\n");
  }
  return EFI_SUCCESS;
}
