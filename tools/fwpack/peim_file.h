// The identity of the module's firmware file: its fixed file name (GUID) and
// the name of its user-interface section.
#ifndef PEIM_TOOLS_FWPACK_PEIM_FILE_H_
#define PEIM_TOOLS_FWPACK_PEIM_FILE_H_

#include "include/efi_types.h"

namespace fwpack {

// 1A98E591-BF73-40FD-8856-D6E950A8411A
constexpr EFI_GUID kPeimFileGuid = {0x1A98E591, 0xBF73, 0x40FD, {0x88, 0x56, 0xD6, 0xE9, 0x50, 0xA8, 0x41, 0x1A}};

constexpr char kPeimUiName[] = "NvmeRecoveryPei";

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_PEIM_FILE_H_
