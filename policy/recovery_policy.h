// Module entry and NVMe recovery-support policy: reads two MSRs and two UEFI
// variables, publishes a level 0..3 in PcdNvmeRecoverySupported and, for the
// levels 1 and 2, arms the BIOS-seed request.
#ifndef PEIM_POLICY_RECOVERY_POLICY_H_
#define PEIM_POLICY_RECOVERY_POLICY_H_

#include "../include/efi_types.h"
#include "../platform/pi.h"

// Dynamic PCD PcdNvmeRecoverySupported, 8-bit.
constexpr UINTN PcdNvmeRecoverySupported = 0xB3;

constexpr UINT8 kRecoveryLevelNone = 0;
constexpr UINT8 kRecoveryLevelFull = 1;
constexpr UINT8 kRecoveryLevelPartial = 2;
constexpr UINT8 kRecoveryLevelBrandExcluded = 3;
// What IsNvmeRecoverySupported answers when the seed request is to be armed.
constexpr UINT8 kNvmeRecoverySupported = 2;
constexpr UINT8 kNvmeRecoveryNotSupported = 0;

constexpr UINT32 kMsrCoreCapabilities = 0xCF;
constexpr UINT32 kMsrBrandIdentity = 0xAE;
constexpr UINT32 kCoreCapabilitiesBrandIdentityPresent = 1U << 11;
constexpr UINT32 kBrandIdentityNvmeRecoveryAllowed = 1U << 3;

// The PI PEIM entry point; always EFI_SUCCESS.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

// Computes the support level and writes it to the PCD.
void SetNvmeRecoverySupportPcd();

// FALSE only when the Brand Identity MSR excludes the recovery function.
BOOLEAN CheckBrandIdentity();

// EFI_SUCCESS with the low 32 bits of MSR 0xAE, or EFI_UNSUPPORTED when absent.
EFI_STATUS GetBrandIdentity(UINT32* BrandIdentity);

// 2 when the PCD holds 1 or 2, otherwise 0.
UINT8 IsNvmeRecoverySupported();

// 8-bit PCD access through the dynamic-PCD PPI, located anew for each access.
UINT8 GetPcd8(UINTN TokenNumber);
EFI_STATUS SetPcd8(UINTN TokenNumber, UINT8 Value);

// The dynamic-PCD PPI, or null when it cannot be located (Status, when given,
// receives the LocatePpi status).
const PCD_PPI* LocateDynamicPcdPpi(EFI_STATUS* Status = nullptr);

#endif  // PEIM_POLICY_RECOVERY_POLICY_H_
