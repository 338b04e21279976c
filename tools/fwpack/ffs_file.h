// Sections and firmware files: the PE32, user-interface and PEI dependency
// sections of a PEIM and the file that holds them.
#ifndef PEIM_TOOLS_FWPACK_FFS_FILE_H_
#define PEIM_TOOLS_FWPACK_FFS_FILE_H_

#include <span>
#include <string_view>
#include <vector>

#include "include/efi_types.h"

namespace fwpack {

using Bytes = std::vector<UINT8>;

// A section: the 4-byte header (size including the header, type) and Data.
// Throws std::length_error when the section exceeds a 3-byte size.
Bytes BuildSection(UINT8 Type, std::span<const UINT8> Data);

// User-interface section: Name as NUL-terminated UCS-2 (Name is ASCII).
Bytes BuildUserInterfaceSection(std::string_view Name);

// PEI dependency section whose expression is TRUE, END: dispatchable at once.
Bytes BuildPeiDepexTrueSection();

// A firmware file of Type holding Sections, each started 4-byte aligned
// (padding bytes 0). The header checksum is set, and the data checksum when
// DataChecksum is true (0xAA otherwise); Attributes adds further attribute
// bits (the data alignment). State: header and data valid, in the form of a
// volume with erase polarity 0.
Bytes BuildFfsFile(const EFI_GUID& Name, UINT8 Type, std::span<const Bytes> Sections, bool DataChecksum,
                   UINT8 Attributes = 0);

// The PEIM file: PEI dependency (TRUE), a raw pad section where needed, the
// image section (EFI_SECTION_TE or EFI_SECTION_PE32), user-interface name.
// The file's data alignment (128 bytes for the module's 32-byte section
// alignment) and the pad together put the image's RVA 0 on its section
// alignment wherever the file's data lands on its data alignment. Throws
// std::runtime_error for an image that cannot be read.
Bytes BuildPeimFile(const EFI_GUID& Name, UINT8 ImageSectionType, std::span<const UINT8> Image,
                    std::string_view UiName);

// The index of the smallest file data alignment of at least Alignment bytes
// (bits 5..3 of the attributes); throws std::runtime_error when none is.
UINT8 DataAlignmentIndex(size_t Alignment);
// The data alignment in bytes of a file with these attributes.
size_t DataAlignment(UINT8 Attributes);

// Size field of 3 bytes, little-endian.
void StoreSize24(UINT8 Field[3], size_t Size);
size_t LoadSize24(const UINT8 Field[3]);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_FFS_FILE_H_
