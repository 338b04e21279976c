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
// DataChecksum is true (0xAA otherwise). State: header and data valid, in the
// form of a volume with erase polarity 0.
Bytes BuildFfsFile(const EFI_GUID& Name, UINT8 Type, std::span<const Bytes> Sections, bool DataChecksum);

// The PEIM file: PEI dependency (TRUE), PE32 image, user-interface name.
Bytes BuildPeimFile(const EFI_GUID& Name, std::span<const UINT8> Pe32Image, std::string_view UiName);

// Size field of 3 bytes, little-endian.
void StoreSize24(UINT8 Field[3], size_t Size);
size_t LoadSize24(const UINT8 Field[3]);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_FFS_FILE_H_
