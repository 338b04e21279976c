// GUIDs of the PPIs that the simulated platform installs on behalf of other
// modules. The module's own GUID constants live in firmware code.
#ifndef PEIM_SIM_SIM_GUIDS_H_
#define PEIM_SIM_SIM_GUIDS_H_

#include "include/efi_types.h"

namespace peim::sim {

// 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4, EFI_PEI_READ_ONLY_VARIABLE2_PPI.
inline constexpr EFI_GUID kReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

// 06E81C58-4AD7-44BC-8390-F10265F72480, the dynamic-PCD PPI.
inline constexpr EFI_GUID kDynamicPcdPpiGuid = {
    0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};

// 7408D748-FC8C-4EE6-9288-C4BEC092A410, EFI_PEI_MASTER_BOOT_MODE_PPI (no members).
inline constexpr EFI_GUID kMasterBootModePpiGuid = {
    0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};

// 2120E294-5394-4DFF-8F5B-424B66BFC483, the HECI control PPI (its model is
// installed through SimPlatform::InstallPpi(Guid, Interface)).
inline constexpr EFI_GUID kHeciControlPpiGuid = {
    0x2120E294, 0x5394, 0x4DFF, {0x8F, 0x5B, 0x42, 0x4B, 0x66, 0xBF, 0xC4, 0x83}};

}  // namespace peim::sim

#endif  // PEIM_SIM_SIM_GUIDS_H_
