// The little of a PE32+ image that the packer checks before wrapping it: the
// DOS stub's pointer to the PE signature, the machine and the optional-header
// magic.
#ifndef PEIM_TOOLS_FWPACK_PE_IMAGE_H_
#define PEIM_TOOLS_FWPACK_PE_IMAGE_H_

#include <cstddef>
#include <span>

#include "emu/pe_format.h"
#include "include/efi_types.h"

namespace fwpack {

// The PE/COFF layout is the one the image loader reads (emu/pe_format.h).
constexpr UINT16 kDosMagic = peim::emu::kDosSignature;
constexpr size_t kDosNewHeaderOffsetField = offsetof(peim::emu::PeDosHeader, PeHeaderOffset);
constexpr UINT32 kPeSignature = peim::emu::kPeSignature;
constexpr size_t kPeMachineOffset = sizeof(kPeSignature) + offsetof(peim::emu::PeFileHeader, Machine);
constexpr size_t kPeOptionalMagicOffset = sizeof(kPeSignature) + sizeof(peim::emu::PeFileHeader);
constexpr UINT16 kMachineX64 = peim::emu::kMachineAmd64;
constexpr UINT16 kPe32PlusMagic = peim::emu::kOptionalMagicPe32Plus;

// True when Image is a PE32+ image for x64.
bool IsX64Pe32PlusImage(std::span<const UINT8> Image);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_PE_IMAGE_H_
