// The layout of any firmware file, as `fwpack info` shows it: a PE32+ or TE
// image, a firmware file, a firmware volume, or a flash image holding volumes
// and other data. The model records what lies where (every offset counted from
// the first byte of the input) and the verdict of each check; it holds no
// text layout, so that the text, JSON and HTML renderings draw the same facts.
#ifndef PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_H_
#define PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "include/efi_types.h"
#include "tools/fwpack/image_layout.h"

namespace fwpack {

// The verdict of one check: Unknown when the input does not tell (no base
// address), NotApplicable when the check does not concern the item.
enum class Verdict : UINT8 { Pass, Fail, Unknown, NotApplicable };

// One failed check or unreadable structure: where it lies and what is wrong.
struct LayoutProblem {
  size_t Offset = 0;
  std::string Where;  // "volume at 0x1000, file 1A98E591-... at 0x1068"
  std::string What;   // "bad data checksum"
};

struct ImageSectionFacts {
  std::string Name;
  UINT32 Rva = 0;
  UINT32 VirtualSize = 0;
  UINT32 RawSize = 0;
  UINT32 Characteristics = 0;
};

// A PE32+ or TE image and whether it runs where it lies.
struct ImageFacts {
  size_t Offset = 0;  // of its first byte (TE: the TE header)
  size_t Size = 0;
  std::string Error;  // the headers could not be read; nothing below is set
  ImageFormat Format = ImageFormat::Pe32Plus;
  UINT16 Machine = 0;
  UINT16 Subsystem = 0;
  UINT32 EntryPoint = 0;
  UINT64 ImageBase = 0;  // the address of RVA 0 the image was linked or rebased for
  UINT16 StrippedSize = 0;
  UINT32 SectionAlignment = 0;
  UINT32 SizeOfImage = 0;
  size_t Relocations = 0;
  std::vector<ImageSectionFacts> Sections;
  // The image executes in place from flash (it lies in a SEC, PEI core or
  // PEIM file, or stands alone); other images are loaded and relocated.
  bool InPlace = false;
  // Where RVA 0 lies with the input mapped at its base, when that is known.
  std::optional<UINT64> Rva0Address;
  // The input's base for which ImageBase is right where the image lies.
  UINT64 BuiltForBase = 0;
  Verdict Aligned = Verdict::Unknown;  // RVA 0 on the section alignment in memory
  Verdict Rebased = Verdict::Unknown;  // ImageBase is where RVA 0 lies
};

struct VolumeFacts;

struct SectionFacts {
  size_t Offset = 0;  // of the section header
  size_t Size = 0;    // header included
  size_t HeaderSize = 0;
  UINT8 Type = 0;
  std::string Text;   // user-interface name, or version string
  UINT16 Build = 0;   // version section: build number
  std::string Depex;  // dependency section: the expression, "TRUE END"
  std::optional<ImageFacts> Image;
  std::vector<VolumeFacts> Volumes;    // firmware-volume-image section
  std::vector<SectionFacts> Children;  // GUID-defined section whose data is in place
  std::string Note;                    // why the contents are not shown (compressed)
};

struct FileFacts {
  size_t Offset = 0;  // of the file header
  size_t Size = 0;    // header included
  size_t HeaderSize = 0;
  EFI_GUID Name{};
  UINT8 Type = 0;
  UINT8 Attributes = 0;
  UINT8 StoredState = 0;  // as stored
  UINT8 State = 0;        // as written for erase polarity 0
  size_t DataAlignment = 1;
  Verdict HeaderChecksum = Verdict::Unknown;
  Verdict DataChecksum = Verdict::Unknown;  // NotApplicable: data not marked valid
  Verdict DataAligned = Verdict::Unknown;   // data offset on DataAlignment at the volume's base
  bool IsModule = false;                    // named as this module's file
  std::vector<SectionFacts> Sections;
};

struct BlockRun {
  UINT32 Blocks = 0;
  UINT32 Length = 0;
};

struct VolumeFacts {
  size_t Offset = 0;
  size_t Size = 0;  // FvLength, cut to the bytes the input holds
  UINT64 FvLength = 0;
  size_t HeaderLength = 0;
  EFI_GUID FileSystem{};
  bool KnownFileSystem = false;  // the second or third firmware file system
  UINT8 Revision = 0;
  UINT32 Attributes = 0;
  bool ErasePolarity = false;
  UINT64 Alignment = 1;
  std::optional<EFI_GUID> Name;  // from the extended header
  std::vector<BlockRun> BlockMap;
  Verdict HeaderChecksum = Verdict::Unknown;
  Verdict BlockMapCovers = Verdict::Unknown;  // the block map covers FvLength
  std::optional<UINT64> Base;                 // where its first byte is mapped
  Verdict BaseAligned = Verdict::Unknown;
  size_t FreeOffset = 0;
  size_t FreeSize = 0;
  Verdict FreeSpaceErased = Verdict::Unknown;
  std::vector<FileFacts> Files;
};

enum class InputKind : UINT8 { Pe32PlusImage, TeImage, FirmwareFile, Volume, FlashImage };

// Where the input's base address came from.
enum class BaseSource : UINT8 { Given, EndsAt4GiB, Unknown };

// A stretch of a flash image: a volume, erased bytes or other data.
struct Region {
  enum class Kind : UINT8 { Volume, Erased, Data, FlashDescriptor };
  size_t Offset = 0;
  size_t Size = 0;
  Kind What = Kind::Data;
};

// Where this module's file was found, and its GUID bytes anywhere else.
struct ModuleFinding {
  size_t Offset = 0;
  bool IsFile = false;  // a file header named so; else the bytes alone
};

struct FirmwareLayout {
  InputKind Kind = InputKind::FlashImage;
  size_t Size = 0;
  std::optional<UINT64> Base;  // address of the input's first byte
  BaseSource Source = BaseSource::Unknown;
  std::vector<Region> Regions;  // flash image only
  std::vector<VolumeFacts> Volumes;
  std::optional<FileFacts> File;    // a firmware file standing alone
  std::optional<ImageFacts> Image;  // an image standing alone
  std::vector<ModuleFinding> Module;
  std::vector<LayoutProblem> Problems;
};

// Describes Input. Base is the address of its first byte when the caller
// knows it; without it a flash image is taken to end at 4 GiB, as the boot
// flash is mapped, and other inputs have no base. Never throws on a malformed
// input: what cannot be read is a problem. Throws std::runtime_error when
// Input holds no firmware structure at all.
FirmwareLayout DescribeFirmware(std::span<const UINT8> Input, std::optional<UINT64> Base);

// Names of the codes, for every rendering: "PEIM", "TE", "valid".
std::string FileTypeName(UINT8 Type);
std::string SectionTypeName(UINT8 Type);
std::string FileStateName(UINT8 State);  // State as written for erase polarity 0
std::string InputKindName(InputKind Kind);
std::string VerdictName(Verdict Value);  // "ok", "FAIL", "unknown", "n/a"
std::string RegionKindName(Region::Kind Kind);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_H_
