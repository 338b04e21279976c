// The module's interface values as its documentation gives them, written out
// here as literals so that the fuzz targets do not take them from the
// module's own headers: a wrong constant in the module then shows as a
// difference instead of agreeing with itself.
#ifndef PEIM_FUZZ_DOCUMENTED_VALUES_H_
#define PEIM_FUZZ_DOCUMENTED_VALUES_H_

#include <cstdint>
#include <string_view>

#include "include/efi_types.h"

namespace peim::fuzz::documented {

// Recovery-support policy.
constexpr uint32_t kCoreCapabilitiesMsr = 0xCF;
constexpr uint32_t kBrandIdentityMsr = 0xAE;
constexpr uint32_t kBrandIdentityPresentBit = 1u << 11;  // of MSR 0xCF
constexpr uint32_t kNvmeRecoveryAllowedBit = 1u << 3;    // of MSR 0xAE
constexpr uint64_t kSupportPcdToken = 0xB3;
constexpr uint8_t kLevelNone = 0;
constexpr uint8_t kLevelFull = 1;
constexpr uint8_t kLevelPartial = 2;
constexpr uint8_t kLevelBrandExcluded = 3;
constexpr std::u16string_view kHiiVariable = u"NvmeRecoverHii";
constexpr std::u16string_view kInfoVariable = u"NvmeRecoveryInfoVar";
constexpr std::string_view kHiiVariableGuid = "54138729-F65C-489D-AF32-A93BB6D0D79C";
constexpr std::string_view kInfoVariableGuid = "FCEB593A-B559-4632-A424-7F88F0CFD4FD";
constexpr std::string_view kMasterBootModePpiGuid = "7408D748-FC8C-4EE6-9288-C4BEC092A410";
constexpr uint64_t kNotifyFlags = 0x80000040;  // dispatch notification, end of list

// BIOS seed over HECI.
constexpr std::string_view kHeciControlPpiGuid = "2120E294-5394-4DFF-8F5B-424B66BFC483";
constexpr std::string_view kSeedHobGuid = "79C75897-9BA4-4D28-9A05-748E5355575D";
constexpr uint32_t kSeedRequestSent = 59;
constexpr uint32_t kSeedMessageBytes = 78;
constexpr uint32_t kSeedRequestBlockBytes = 54;
constexpr uint8_t kRequestHeader[] = {0xF0, 0x23, 0x00, 0x00};
constexpr uint8_t kCallbackRequestBlock[] = {0x01, 0x01, 0x4F, 0x00, 0x00, 0x00};  // then 48 zero bytes
constexpr uint64_t kSendArguments2To7[] = {0, 0, 0, 3, 0, 7};
constexpr uint16_t kGuidHobType = 0x0004;
constexpr uint16_t kSeedHobLength = 102;
constexpr uint32_t kSeedHobDataOffset = 24;

// Texts.
constexpr uint64_t kInfoLevel = 0x40;
constexpr uint64_t kErrorLevel = 0x80000000;

// A GUID in registry form as its 16 bytes in memory.
EFI_GUID GuidFromText(std::string_view Text);

}  // namespace peim::fuzz::documented

#endif  // PEIM_FUZZ_DOCUMENTED_VALUES_H_
