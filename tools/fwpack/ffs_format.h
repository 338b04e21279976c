// Byte layouts of the PI firmware file system that the packer writes: the
// firmware volume header and its block map, the firmware file header and the
// section header, with the type codes, attributes and state bits they carry.
#ifndef PEIM_TOOLS_FWPACK_FFS_FORMAT_H_
#define PEIM_TOOLS_FWPACK_FFS_FORMAT_H_

#include <bit>
#include <cstddef>

#include "include/efi_types.h"

namespace fwpack {

static_assert(std::endian::native == std::endian::little, "the layouts are written as little-endian memory images");

#pragma pack(push, 1)

// 24 bytes. Size counts header and data; FileChecksum and State count as 0 in
// the header checksum.
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 HeaderChecksum;
  UINT8 FileChecksum;
  UINT8 Type;
  UINT8 Attributes;
  UINT8 Size[3];
  UINT8 State;
};

// 4 bytes. Size counts the header.
struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  UINT8 Type;
};

// 56 bytes, followed by the block map.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;
  UINT16 ExtHeaderOffset;
  UINT8 Reserved;
  UINT8 Revision;
};

// 8 bytes; the block map ends with an entry of zeros.
struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

// The optional extended header, at ExtHeaderOffset: files follow it.
struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
};

#pragma pack(pop)

static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum) == 16);
static_assert(offsetof(EFI_FFS_FILE_HEADER, FileChecksum) == 17);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Type) == 18);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Attributes) == 19);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20);
static_assert(offsetof(EFI_FFS_FILE_HEADER, State) == 23);
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);
static_assert(offsetof(EFI_COMMON_SECTION_HEADER, Type) == 3);
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 56);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Reserved) == 54);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55);
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8);

// File types.
constexpr UINT8 EFI_FV_FILETYPE_RAW = 0x01;
constexpr UINT8 EFI_FV_FILETYPE_SECURITY_CORE = 0x03;
constexpr UINT8 EFI_FV_FILETYPE_PEI_CORE = 0x04;
constexpr UINT8 EFI_FV_FILETYPE_PEIM = 0x06;
constexpr UINT8 EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
constexpr UINT8 EFI_FV_FILETYPE_FFS_PAD = 0xF0;

// File attributes: FileChecksum covers the data only when this bit is set.
constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;
// Bits 5..3: the alignment of the file's data (the byte after its header) in
// the volume, an index into kFileDataAlignments.
constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
constexpr unsigned kDataAlignmentShift = 3;
constexpr size_t kFileDataAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

// File state bits, as written in a volume of erase polarity 0; a volume of
// erase polarity 1 stores their complement.
constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;
constexpr UINT8 EFI_FILE_DELETED = 0x10;
constexpr UINT8 kFileStateValid = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// Section types.
constexpr UINT8 EFI_SECTION_PE32 = 0x10;
constexpr UINT8 EFI_SECTION_TE = 0x12;
constexpr UINT8 EFI_SECTION_RAW = 0x19;
constexpr UINT8 EFI_SECTION_VERSION = 0x14;
constexpr UINT8 EFI_SECTION_USER_INTERFACE = 0x15;
constexpr UINT8 EFI_SECTION_PEI_DEPEX = 0x1B;

// Dependency expression opcodes.
constexpr UINT8 EFI_DEP_PUSH = 0x02;
constexpr UINT8 EFI_DEP_AND = 0x03;
constexpr UINT8 EFI_DEP_OR = 0x04;
constexpr UINT8 EFI_DEP_NOT = 0x05;
constexpr UINT8 EFI_DEP_TRUE = 0x06;
constexpr UINT8 EFI_DEP_FALSE = 0x07;
constexpr UINT8 EFI_DEP_END = 0x08;

// Volume header values.
constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr UINT8 EFI_FVH_REVISION = 2;
constexpr EFI_GUID gEfiFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

// Volume attributes (EFI_FVB2_*).
constexpr UINT32 EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr UINT32 EFI_FVB2_READ_STATUS = 0x00000004;
constexpr UINT32 EFI_FVB2_MEMORY_MAPPED = 0x00000400;
constexpr UINT32 EFI_FVB2_ERASE_POLARITY = 0x00000800;
constexpr UINT32 EFI_FVB2_ALIGNMENT_8 = 0x00030000;
// Bits 20..16: the volume's alignment is 2 to the power of this field.
constexpr UINT32 EFI_FVB2_ALIGNMENT = 0x001F0000;
constexpr unsigned kVolumeAlignmentShift = 16;

// Alignment of files in a volume and of sections in a file.
constexpr size_t kFileAlignment = 8;
constexpr size_t kSectionAlignment = 4;

// Largest value of a 3-byte size field.
constexpr size_t kMaxSize24 = 0xFFFFFF;

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_FFS_FORMAT_H_
