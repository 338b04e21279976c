// The little of a PE32+ image that the packer checks before wrapping it: the
// DOS stub's pointer to the PE signature, the machine and the optional-header
// magic.
#ifndef PEIM_TOOLS_FWPACK_PE_IMAGE_H_
#define PEIM_TOOLS_FWPACK_PE_IMAGE_H_

#include <span>

#include "include/efi_types.h"

namespace fwpack {

constexpr UINT16 kDosMagic = 0x5A4D;               // "MZ"
constexpr size_t kDosNewHeaderOffsetField = 0x3C;  // e_lfanew
constexpr UINT32 kPeSignature = 0x00004550;        // "PE\0\0"
constexpr size_t kPeMachineOffset = 4;             // behind the signature
constexpr size_t kPeOptionalMagicOffset = 24;      // signature 4 + file header 20
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kPe32PlusMagic = 0x20B;

// True when Image is a PE32+ image for x64.
bool IsX64Pe32PlusImage(std::span<const UINT8> Image);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_PE_IMAGE_H_
