// The PE32+ (PE/COFF) structures that the image loader reads: the DOS stub
// header, the COFF file header, the 64-bit optional header with its data
// directories, the section table and the base-relocation blocks. Layouts as
// the public PE/COFF format defines them; all fields little-endian.
#ifndef PEIM_EMU_PE_FORMAT_H_
#define PEIM_EMU_PE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace peim::emu {

constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineAmd64 = 0x8664;     // IMAGE_FILE_MACHINE_AMD64
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint16_t kFileRelocsStripped = 0x0001;  // IMAGE_FILE_RELOCS_STRIPPED
constexpr uint16_t kFileExecutableImage = 0x0002;

// The DOS header: only the signature and the offset of the PE header matter.
struct PeDosHeader {
  uint16_t Magic;             // e_magic, "MZ"
  uint16_t LastPageBytes;     // e_cblp
  uint16_t Pages;             // e_cp
  uint16_t Relocations;       // e_crlc
  uint16_t HeaderParagraphs;  // e_cparhdr
  uint16_t MinAlloc;          // e_minalloc
  uint16_t MaxAlloc;          // e_maxalloc
  uint16_t InitialSs;         // e_ss
  uint16_t InitialSp;         // e_sp
  uint16_t Checksum;          // e_csum
  uint16_t InitialIp;         // e_ip
  uint16_t InitialCs;         // e_cs
  uint16_t RelocationTable;   // e_lfarlc
  uint16_t Overlay;           // e_ovno
  uint16_t Reserved[4];       // e_res
  uint16_t OemId;             // e_oemid
  uint16_t OemInfo;           // e_oeminfo
  uint16_t Reserved2[10];     // e_res2
  uint32_t PeHeaderOffset;    // e_lfanew
};
static_assert(sizeof(PeDosHeader) == 64, "DOS header is 64 bytes");
static_assert(offsetof(PeDosHeader, PeHeaderOffset) == 0x3C, "e_lfanew at 0x3C");

// The COFF file header, behind the 4-byte PE signature.
struct PeFileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
static_assert(sizeof(PeFileHeader) == 20, "COFF file header is 20 bytes");

struct PeDataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};
static_assert(sizeof(PeDataDirectory) == 8, "data directory entry is 8 bytes");

// Indices into the optional header's data directories.
enum PeDirectory : size_t {
  kDirectoryExport = 0,
  kDirectoryImport = 1,
  kDirectoryResource = 2,
  kDirectoryException = 3,
  kDirectoryCertificate = 4,
  kDirectoryBaseRelocation = 5,
  kDirectoryDebug = 6,
  kDirectoryArchitecture = 7,
  kDirectoryGlobalPointer = 8,
  kDirectoryTls = 9,
  kDirectoryLoadConfig = 10,
  kDirectoryBoundImport = 11,
  kDirectoryImportAddressTable = 12,
  kDirectoryDelayImport = 13,
  kDirectoryClrRuntime = 14,
  kDirectoryReserved = 15,
  kDirectoryCount = 16,
};

// The PE32+ optional header with all sixteen data directories.
struct PeOptionalHeader64 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  PeDataDirectory DataDirectory[kDirectoryCount];
};
static_assert(sizeof(PeOptionalHeader64) == 240, "PE32+ optional header is 240 bytes");
static_assert(offsetof(PeOptionalHeader64, ImageBase) == 24, "ImageBase at 24");
static_assert(offsetof(PeOptionalHeader64, DataDirectory) == 112, "data directories at 112");

constexpr size_t kSectionNameSize = 8;

struct PeSectionHeader {
  uint8_t Name[kSectionNameSize];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(PeSectionHeader) == 40, "section header is 40 bytes");

// Section characteristics the loader acts on.
constexpr uint32_t kSectionContainsCode = 0x00000020;
constexpr uint32_t kSectionInitializedData = 0x00000040;
constexpr uint32_t kSectionUninitializedData = 0x00000080;
constexpr uint32_t kSectionDiscardable = 0x02000000;
constexpr uint32_t kSectionMemExecute = 0x20000000;
constexpr uint32_t kSectionMemRead = 0x40000000;
constexpr uint32_t kSectionMemWrite = 0x80000000;

// A base-relocation block: a page RVA, the block size (this header included),
// then 16-bit entries (type in the top 4 bits, page offset in the low 12).
struct PeBaseRelocationBlock {
  uint32_t PageRva;
  uint32_t BlockSize;
};
static_assert(sizeof(PeBaseRelocationBlock) == 8, "base-relocation block header is 8 bytes");

using PeRelocationEntry = uint16_t;
constexpr unsigned kRelocationTypeShift = 12;
constexpr uint16_t kRelocationOffsetMask = 0x0FFF;
constexpr uint16_t kRelBasedAbsolute = 0;  // padding, no fixup
constexpr uint16_t kRelBasedDir64 = 10;    // 64-bit address += delta

}  // namespace peim::emu

#endif  // PEIM_EMU_PE_FORMAT_H_
