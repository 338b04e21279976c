// The BIOS seed: requested from the CSME over HECI once the Master Boot Mode
// PPI is installed, and published in a GUID HOB for later phases.
#ifndef PEIM_SEED_BIOS_SEED_H_
#define PEIM_SEED_BIOS_SEED_H_

#include "../include/efi_types.h"
#include "../platform/pi.h"
#include "bios_seed_message.h"

// 2120E294-5394-4DFF-8F5B-424B66BFC483: the HECI control PPI.
inline constexpr EFI_GUID gHeciControlPpiGuid = {
    0x2120E294, 0x5394, 0x4DFF, {0x8F, 0x5B, 0x42, 0x4B, 0x66, 0xBF, 0xC4, 0x83}};

// 79C75897-9BA4-4D28-9A05-748E5355575D: name of the seed HOB.
inline constexpr EFI_GUID gBiosSeedHobGuid = {
    0x79C75897, 0x9BA4, 0x4D28, {0x9A, 0x05, 0x74, 0x8E, 0x53, 0x55, 0x57, 0x5D}};

constexpr UINT16 kBiosSeedHobLength = sizeof(EFI_HOB_GUID_TYPE) + sizeof(BIOS_SEED_HOB_DATA);  // 102
static_assert(kBiosSeedHobLength == 102, "seed HOB is the GUID HOB header plus the record");

// SendWithAck arguments 5 to 7, as the HECI control PPI expects them.
constexpr UINT8 kHeciSendArg5 = 3;
constexpr UINT8 kHeciSendArg6 = 0;
constexpr UINT8 kHeciSendArg7 = 7;

// Asks the CSME for the seed; the outputs are written only for a valid response.
EFI_STATUS PeiHeciGetBiosSeed(const BIOS_SEED_REQUEST_DATA* Request, UINT32* SeedWord, UINT8* SeedBytes6,
                              UINT8* SeedBytes64);

// One send-with-acknowledge exchange through the HECI control PPI.
EFI_STATUS HeciWrapperSendWithAck(void* RequestMessage, void* ResponseBuffer, UINT32* ResponseLength);

// Notify function of BiosSeedNotifyDescriptor: requests the seed, publishes the HOB.
EFI_STATUS EFIAPI BiosSeedNotifyCallback(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                         void* Ppi);

// Copies the 78-byte seed record into a new GUID HOB named gBiosSeedHobGuid.
void BuildBiosSeedHob(const BIOS_SEED_HOB_DATA* Record);

// Dispatch notification on the Master Boot Mode PPI; constant module data.
extern const EFI_PEI_NOTIFY_DESCRIPTOR BiosSeedNotifyDescriptor;

#endif  // PEIM_SEED_BIOS_SEED_H_
