// GUIDs of the PPIs and variables that the recovery-support policy uses.
#ifndef PEIM_POLICY_MODULE_GUIDS_H_
#define PEIM_POLICY_MODULE_GUIDS_H_

#include "../include/efi_types.h"

// 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4: the read-only variable PPI.
inline constexpr EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

// 06E81C58-4AD7-44BC-8390-F10265F72480: the dynamic-PCD PPI.
inline constexpr EFI_GUID gDynamicPcdPpiGuid = {
    0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};

// 7408D748-FC8C-4EE6-9288-C4BEC092A410: the Master Boot Mode PPI.
inline constexpr EFI_GUID gMasterBootModePpiGuid = {
    0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};

// 54138729-F65C-489D-AF32-A93BB6D0D79C: vendor GUID of "NvmeRecoverHii".
inline constexpr EFI_GUID gNvmeRecoverHiiGuid = {
    0x54138729, 0xF65C, 0x489D, {0xAF, 0x32, 0xA9, 0x3B, 0xB6, 0xD0, 0xD7, 0x9C}};

// FCEB593A-B559-4632-A424-7F88F0CFD4FD: vendor GUID of "NvmeRecoveryInfoVar".
inline constexpr EFI_GUID gNvmeRecoveryInfoVarGuid = {
    0xFCEB593A, 0xB559, 0x4632, {0xA4, 0x24, 0x7F, 0x88, 0xF0, 0xCF, 0xD4, 0xFD}};

#endif  // PEIM_POLICY_MODULE_GUIDS_H_
