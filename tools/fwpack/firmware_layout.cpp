// Reading any firmware file into its layout model, tolerating damage: every
// structure that cannot be read becomes a problem and the walk goes on where
// the structure's size still says where the next one lies.
#include "tools/fwpack/firmware_layout.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>

#include "emu/te_format.h"
#include "sim/sim_text.h"
#include "tools/fwpack/checksum.h"
#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/numbers.h"
#include "tools/fwpack/peim_file.h"

namespace fwpack {

namespace {

constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr size_t kLargeFileHeaderSize = kFileHeaderSize + sizeof(UINT64);  // EFI_FFS_FILE_HEADER2
constexpr size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr size_t kLargeSectionHeaderSize = kSectionHeaderSize + sizeof(UINT32);  // EFI_COMMON_SECTION_HEADER2
constexpr size_t kVolumeHeaderSize = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
// ReadVolume starts the block map walk right after the fixed header, so a header shorter than this
// has no room for even one entry.
constexpr size_t kMinVolumeHeaderLength = kVolumeHeaderSize + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
constexpr size_t kSignatureOffset = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);
// Nested volumes (firmware-volume-image sections) read at most this deep.
constexpr int kMaxDepth = 8;

// The third firmware file system: as the second, with large files.
constexpr EFI_GUID kFileSystem3Guid = {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

// Bit 1 of the attributes in the third file system: the data alignments above 64 KiB.
constexpr UINT8 kAttribDataAlignment2 = 0x02;
// Indexed by the same three attribute bits as the ordinary alignments. Index 0 gives 128 KiB,
// index 3 gives 1 MiB and index 7 gives 16 MiB.
constexpr size_t kLargeDataAlignments[] = {1u << 17, 1u << 18, 1u << 19, 1u << 20,
                                           1u << 21, 1u << 22, 1u << 23, 1u << 24};
constexpr UINT8 kFileStateMarkedForUpdate = 0x08;
constexpr UINT8 kFileStateHeaderInvalid = 0x20;

// Encapsulation and other section types read here.
constexpr UINT8 kSectionCompression = 0x01;
constexpr UINT8 kSectionGuidDefined = 0x02;
constexpr UINT8 kSectionDxeDepex = 0x13;
constexpr UINT8 kSectionFirmwareVolumeImage = 0x17;
constexpr UINT8 kSectionMmDepex = 0x1C;
constexpr UINT16 kGuidedProcessingRequired = 0x0001;
constexpr UINT8 kNotCompressed = 0x00;
// GUID-defined header: common header, definition GUID, DataOffset, Attributes.
constexpr size_t kGuidDefinedHeaderSize = kSectionHeaderSize + sizeof(EFI_GUID) + 2 * sizeof(UINT16);
// Compression header: common header, UncompressedLength, CompressionType.
constexpr size_t kCompressionHeaderSize = kSectionHeaderSize + sizeof(UINT32) + sizeof(UINT8);

// Dependency expression opcodes beyond those the packer writes.
constexpr UINT8 kDepBefore = 0x00;
constexpr UINT8 kDepAfter = 0x01;
constexpr UINT8 kDepSor = 0x09;

// The Intel flash descriptor's signature, at offset 16 of a flash part.
constexpr UINT32 kFlashDescriptorSignature = 0x0FF0A55A;
constexpr size_t kFlashDescriptorSignatureOffset = 16;

// True for an empty span, so a caller to whom "nothing there" matters has to test for that first.
bool AllBytes(std::span<const UINT8> Bytes, UINT8 Value) {
  return std::all_of(Bytes.begin(), Bytes.end(), [Value](UINT8 Byte) { return Byte == Value; });
}

template <typename T>
T Load(std::span<const UINT8> Bytes, size_t At) {
  // Copying the bytes lets a structure be read at an odd offset, where a cast pointer would be
  // misaligned. Nothing is checked here: the caller must know that At + sizeof(T) lies within
  // Bytes.
  T Value{};
  std::memcpy(&Value, Bytes.data() + At, sizeof(T));
  return Value;
}

Verdict Of(bool Pass) { return Pass ? Verdict::Pass : Verdict::Fail; }

// File types that execute in place from flash.
bool RunsInPlace(UINT8 FileType) {
  // For images in files of other types ReadImage answers NotApplicable to the alignment and
  // rebasing checks, since those need not suit the flash address.
  return FileType == EFI_FV_FILETYPE_SECURITY_CORE || FileType == EFI_FV_FILETYPE_PEI_CORE ||
         FileType == EFI_FV_FILETYPE_PEIM || FileType == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

// The state as written for erase polarity 0.
UINT8 NormalState(UINT8 Stored, bool ErasePolarity) { return ErasePolarity ? static_cast<UINT8>(~Stored) : Stored; }

// Walks the input by recursion: ReadVolume calls ReadFile, which calls ReadSections and
// ReadSection, and that one may open a nested volume, more sections, an image or a dependency
// expression. Offsets passed between the methods count from the start of the whole input, not of
// the enclosing structure. Facts are returned by value for the caller to place in the tree, while
// problems go straight to the layout.
class Reader {
 public:
  Reader(std::span<const UINT8> Input, std::optional<UINT64> Base, FirmwareLayout& Out)
      : In(Input), InputBase(Base), Layout(Out) {}

  // A volume header plausible at Offset: signature, lengths that fit.
  bool LooksLikeVolume(size_t Offset) const {
    // The first comparison must come before the subtraction, which would otherwise wrap to a huge
    // size for an Offset past the end.
    if (Offset > In.size() || In.size() - Offset < kMinVolumeHeaderLength) return false;
    const auto Header = Load<EFI_FIRMWARE_VOLUME_HEADER>(In, Offset);
    if (Header.Signature != EFI_FVH_SIGNATURE) return false;
    if (Header.HeaderLength < kMinVolumeHeaderLength || Header.FvLength < Header.HeaderLength) return false;
    if (Header.FvLength <= In.size() - Offset) return true;
    // A length beyond the input is believed only from a sound header.
    return Header.HeaderLength <= In.size() - Offset && Header.HeaderLength % 2 == 0 &&
           Sum16(In.subspan(Offset, Header.HeaderLength)) == 0;
  }

  // The whole fixed header must lie within the input at Offset, as it is loaded unchecked.
  // LooksLikeVolume or the size test in DescribeFirmware establishes that.
  VolumeFacts ReadVolume(size_t Offset, const std::string& Context, int Depth);
  // Room is the number of bytes from Offset to the end of the volume, or of the input for a lone
  // file, and must cover at least a plain file header. VolumeBase may be given only together with
  // VolumeStart. A returned Size of 0 means the file's extent is unknown and the caller cannot
  // step past it.
  FileFacts ReadFile(size_t Offset, size_t Room, bool LargeFiles, bool ErasePolarity, std::optional<size_t> VolumeStart,
                     std::optional<UINT64> VolumeBase, const std::string& Context, int Depth);
  ImageFacts ReadImage(size_t Offset, size_t Size, bool InPlace, const std::string& Context);

  // Records and returns, so the caller decides whether the walk can go on. Offset counts from the
  // start of the input, and Where carries the chain of enclosing structures.
  void Problem(size_t Offset, const std::string& Where, const std::string& What) {
    Layout.Problems.push_back({Offset, Where, What});
  }

 private:
  // End is exclusive, and both bounds must lie within the input.
  std::vector<SectionFacts> ReadSections(size_t Start, size_t End, bool InPlace, const std::string& Context, int Depth);
  SectionFacts ReadSection(size_t Offset, size_t Size, size_t HeaderSize, bool InPlace, const std::string& Context,
                           int Depth);
  std::string Depex(size_t Start, size_t End, const std::string& Context);

  std::optional<UINT64> AddressOf(size_t Offset) const {
    if (!InputBase) return std::nullopt;
    return *InputBase + Offset;
  }

  // A view, not a copy: the input bytes must outlive the reader.
  std::span<const UINT8> In;
  std::optional<UINT64> InputBase;
  // The object DescribeFirmware is filling at the same time. The reader touches its problem list
  // and nothing else.
  FirmwareLayout& Layout;
};

// Parses the headers, then compares where the image lies with where it expects to run. An
// unreadable header yields facts with Offset, Size, InPlace and Error set, so the image still
// appears in the tree.
ImageFacts Reader::ReadImage(size_t Offset, size_t Size, bool InPlace, const std::string& Context) {
  ImageFacts Image;
  Image.Offset = Offset;
  Image.Size = Size;
  Image.InPlace = InPlace;
  const std::span<const UINT8> Bytes = In.subspan(Offset, Size);
  const std::string Where = Context.empty() ? "image at " + Hex(Offset) : Context + ", image at " + Hex(Offset);
  ImageLayout Headers;
  try {
    Headers = ReadImageLayout(Bytes);
  } catch (const std::exception& Error) {
    Image.Error = Error.what();
    Problem(Offset, Where, Image.Error);
    return Image;
  }
  Image.Format = Headers.Format;
  Image.Machine = Headers.Machine;
  Image.Subsystem = Headers.Subsystem;
  Image.EntryPoint = Headers.EntryPoint;
  Image.ImageBase = Headers.ImageBase;
  Image.StrippedSize = Headers.StrippedSize;
  Image.SectionAlignment = Headers.SectionAlignment;
  Image.SizeOfImage = Headers.SizeOfImage;
  for (const ImageSection& Section : Headers.Sections)
    Image.Sections.push_back(
        {Section.Name, Section.Rva, Section.VirtualSize, Section.RawSize, Section.Characteristics});
  if (Headers.RelocationSize != 0) {
    // Damaged relocations cost the relocation count alone. The headers were read, so the address
    // checks below still hold and are carried out.
    try {
      Image.Relocations = BaseRelocationTargets(Bytes, Headers).size();
    } catch (const std::exception& Error) {
      Problem(Offset, Where, Error.what());
    }
  }
  // RVA 0 lies FileStartRva bytes before the image's first byte.
  const UINT64 Rva0Offset = Offset - static_cast<UINT64>(Headers.FileStartRva());
  // The input base at which this image would run in place without rebasing. With Offset 0x1000 and
  // FileStartRva 0x200, RVA 0 lies at input offset 0xE00, and an ImageBase of 0xFFF00E00 gives
  // 0xFFF00000. When FileStartRva exceeds Offset, Rva0Offset wraps below zero, and the unsigned
  // arithmetic wraps back when it is added or subtracted.
  Image.BuiltForBase = Image.ImageBase - Rva0Offset;
  if (InputBase) Image.Rva0Address = *InputBase + Rva0Offset;
  if (!InPlace) {
    Image.Aligned = Verdict::NotApplicable;
    Image.Rebased = Verdict::NotApplicable;
    return Image;
  }
  // With no known address for the input, the image's own ImageBase stands in, so the check then
  // tells whether the address it was linked for is aligned.
  const UINT64 Rva0 = Image.Rva0Address.value_or(Image.ImageBase);
  // The test for zero comes first because it guards the modulo. An alignment of 0 counts as a
  // failure.
  Image.Aligned = Of(Image.SectionAlignment != 0 && Rva0 % Image.SectionAlignment == 0);
  if (Image.Aligned == Verdict::Fail)
    Problem(Offset, Where, "RVA 0 at " + Hex(Rva0) + " is not on the section alignment " + Hex(Image.SectionAlignment));
  // Without an input base there is nothing to compare ImageBase with, so Rebased keeps its initial
  // value.
  if (Image.Rva0Address) {
    Image.Rebased = Of(Image.ImageBase == *Image.Rva0Address);
    if (Image.Rebased == Verdict::Fail)
      Problem(Offset, Where,
              "not rebased for where it lies: RVA 0 is at " + Hex(*Image.Rva0Address) + ", the image expects " +
                  Hex(Image.ImageBase) + " (it runs in place with the input at " + Hex(Image.BuiltForBase) + ")");
  }
  return Image;
}

// Turns the opcodes in [Start, End) into words joined by spaces, such as PUSH, a GUID and END. On
// an opcode or operand that cannot be read it appends "?" and returns what it has so far.
std::string Reader::Depex(size_t Start, size_t End, const std::string& Context) {
  std::vector<std::string> Words;
  const auto Joined = [&Words] {
    std::string Text;
    for (const std::string& Word : Words) Text.append(Text.empty() ? "" : " ").append(Word);
    return Text;
  };
  size_t At = Start;
  while (At < End) {
    const UINT8 Op = In[At++];
    switch (Op) {
      case kDepBefore:
        Words.emplace_back("BEFORE");
        break;
      case kDepAfter:
        Words.emplace_back("AFTER");
        break;
      case EFI_DEP_PUSH:
        Words.emplace_back("PUSH");
        break;
      case EFI_DEP_AND:
        Words.emplace_back("AND");
        break;
      case EFI_DEP_OR:
        Words.emplace_back("OR");
        break;
      case EFI_DEP_NOT:
        Words.emplace_back("NOT");
        break;
      case EFI_DEP_TRUE:
        Words.emplace_back("TRUE");
        break;
      case EFI_DEP_FALSE:
        Words.emplace_back("FALSE");
        break;
      case EFI_DEP_END:
        Words.emplace_back("END");
        break;
      case kDepSor:
        Words.emplace_back("SOR");
        break;
      default:
        // An unknown opcode may carry operands of unknown length, so the bytes after it can no
        // longer be told apart and decoding stops. At has already moved on, hence At - 1 for the
        // opcode's own offset.
        Problem(At - 1, Context, "dependency opcode " + Hex(Op) + " is not defined");
        Words.emplace_back("?");
        return Joined();
    }
    // These three opcodes are followed by a GUID operand. The others stand alone.
    if (Op == kDepBefore || Op == kDepAfter || Op == EFI_DEP_PUSH) {
      if (End - At < sizeof(EFI_GUID)) {
        Problem(At, Context, "the dependency expression is cut off in a GUID");
        Words.emplace_back("?");
        return Joined();
      }
      Words.push_back(peim::sim::FormatGuid(Load<EFI_GUID>(In, At)));
      At += sizeof(EFI_GUID);
    }
    if (Op == EFI_DEP_END) break;
  }
  // Zero bytes after END are accepted as padding. The test At != End keeps an expression that
  // fills its range exactly from being looked at further.
  if (At != End && !AllBytes(In.subspan(At, End - At), 0))
    Problem(At, Context, "bytes after the dependency expression's END");
  return Joined();
}

// Relies on ReadSections having checked that HeaderSize <= Size and that the section ends within
// its parent. Data - Offset is therefore at most Size, and End - Data below cannot wrap.
SectionFacts Reader::ReadSection(size_t Offset, size_t Size, size_t HeaderSize, bool InPlace,
                                 const std::string& Context, int Depth) {
  SectionFacts Section;
  Section.Offset = Offset;
  Section.Size = Size;
  Section.HeaderSize = HeaderSize;
  // The type is the last byte of the common header, after the three size bytes. It stays there in
  // a large section, whose 32-bit size follows the common header.
  Section.Type = In[Offset + kSectionHeaderSize - 1];
  const size_t Data = Offset + HeaderSize;
  const size_t End = Offset + Size;
  const std::string Where = Context + ", section " + SectionTypeName(Section.Type) + " at " + Hex(Offset);
  switch (Section.Type) {
    case EFI_SECTION_PE32:
    case EFI_SECTION_TE:
      Section.Image = ReadImage(Data, End - Data, InPlace, Where);
      break;
    case EFI_SECTION_USER_INTERFACE:
    case EFI_SECTION_VERSION: {
      size_t At = Data;
      // A version section puts a 16-bit build number before its string, while a user interface
      // section begins with the string at once.
      if (Section.Type == EFI_SECTION_VERSION && End - At >= sizeof(UINT16)) {
        Section.Build = Load<UINT16>(In, At);
        At += sizeof(UINT16);
      }
      std::u16string Name;
      // Ends at the terminator or, if that is missing, at the section's end. With At + 1 < End an
      // odd last byte is ignored: of 5 bytes two units are read and the fifth is left.
      for (; At + 1 < End; At += 2) {
        const char16_t Unit = Load<char16_t>(In, At);
        if (Unit == 0) break;
        Name.push_back(Unit);
      }
      Section.Text = peim::sim::FormatName(Name);
      break;
    }
    case EFI_SECTION_PEI_DEPEX:
    case kSectionDxeDepex:
    case kSectionMmDepex:
      Section.Text = Depex(Data, End, Where);
      break;
    case kSectionFirmwareVolumeImage:
      // LooksLikeVolume measures against the whole input, so FvLength is compared with the
      // section's data as well. Otherwise a nested volume could claim bytes that belong to what
      // follows the section.
      if (Depth >= kMaxDepth) {
        Section.Note = "nested too deep: not read";
      } else if (LooksLikeVolume(Data) && Load<EFI_FIRMWARE_VOLUME_HEADER>(In, Data).FvLength <= End - Data) {
        Section.Volumes.push_back(ReadVolume(Data, Where, Depth + 1));
      } else {
        Problem(Data, Where, "holds no firmware volume that fits the section");
      }
      break;
    case kSectionGuidDefined: {
      if (Size < kGuidDefinedHeaderSize) {
        Problem(Offset, Where, "shorter than its header");
        break;
      }
      const size_t GuidAt = Offset + kSectionHeaderSize;
      const auto DataOffset = Load<UINT16>(In, GuidAt + sizeof(EFI_GUID));
      const auto Attributes = Load<UINT16>(In, GuidAt + sizeof(EFI_GUID) + sizeof(UINT16));
      const std::string Tool = peim::sim::FormatGuid(Load<EFI_GUID>(In, GuidAt));
      // The data offset counts from the section's start, header included, so it can be no less
      // than 24: 4 bytes of common header, 16 of GUID and two 16-bit fields. An offset equal to
      // Size is allowed and gives no children.
      if (DataOffset < kGuidDefinedHeaderSize || DataOffset > Size) {
        Problem(Offset, Where, "data offset " + Hex(DataOffset) + " outside the section");
      } else if ((Attributes & kGuidedProcessingRequired) != 0) {
        // The attribute says that the data must be processed by the GUID's owner before it can be
        // read as sections. When it is clear the data already is a plain run of sections, as read
        // below.
        Section.Note = "encoded by " + Tool + ": contents not shown";
      } else if (Depth < kMaxDepth) {
        Section.Note = "defined by " + Tool;
        Section.Children = ReadSections(Offset + DataOffset, End, InPlace, Where, Depth + 1);
      }
      break;
    }
    case kSectionCompression:
      // The compression type is the ninth and last byte of this header, so the size test has to
      // come before it is read.
      if (Size < kCompressionHeaderSize) {
        Problem(Offset, Where, "shorter than its header");
      } else if (In[Offset + kCompressionHeaderSize - 1] != kNotCompressed) {
        Section.Note = "compressed: contents not shown";
      } else if (Depth < kMaxDepth) {
        Section.Children = ReadSections(Offset + kCompressionHeaderSize, End, InPlace, Where, Depth + 1);
      }
      break;
    default:
      break;
  }
  return Section;
}

// Steps from section to section by their sizes. A header that is cut off or has an impossible size
// ends the list, since nothing then tells where the next section starts. The sections already read
// are kept.
std::vector<SectionFacts> Reader::ReadSections(size_t Start, size_t End, bool InPlace, const std::string& Context,
                                               int Depth) {
  std::vector<SectionFacts> Sections;
  size_t At = Start;
  while (At < End) {
    if (End - At < kSectionHeaderSize) {
      Problem(At, Context, "a section header is cut off at " + Hex(At));
      break;
    }
    size_t Size = LoadSize24(&In[At]);
    size_t HeaderSize = kSectionHeaderSize;
    // A 24-bit size of kMaxSize24 announces that the real size is in the 32-bit field behind the
    // common header. That field is read only if it lies before End.
    if (Size == kMaxSize24 && End - At >= kLargeSectionHeaderSize) {
      Size = Load<UINT32>(In, At + kSectionHeaderSize);
      HeaderSize = kLargeSectionHeaderSize;
    }
    // Refusing sizes below the header is also what guarantees progress: with a size of 0 the walk
    // would stay at the same offset for good.
    if (Size < HeaderSize || Size > End - At) {
      Problem(At, Context, "the section at " + Hex(At) + " has size " + Hex(Size) + ", beyond its file");
      break;
    }
    Sections.push_back(ReadSection(At, Size, HeaderSize, InPlace, Context, Depth));
    // Sections are aligned relative to the start of their parent's data, not to the input. With
    // Start 0x1E, a first section of 5 bytes and an alignment of 4, the next one is at 0x1E + 8 =
    // 0x26. The result may lie past End, which ends the loop.
    At = Start + AlignUp(At + Size - Start, kSectionAlignment);
  }
  return Sections;
}

// Reads the header, checks both checksums and the data alignment, then reads the sections. A
// failed check is reported without ending the read. Only a size that does not fit does that.
FileFacts Reader::ReadFile(size_t Offset, size_t Room, bool LargeFiles, bool ErasePolarity,
                           std::optional<size_t> VolumeStart, std::optional<UINT64> VolumeBase,
                           const std::string& Context, int Depth) {
  FileFacts File;
  File.Offset = Offset;
  const auto Header = Load<EFI_FFS_FILE_HEADER>(In, Offset);
  File.Name = Header.Name;
  File.Type = Header.Type;
  File.Attributes = Header.Attributes;
  File.StoredState = Header.State;
  File.State = NormalState(Header.State, ErasePolarity);
  File.HeaderSize = kFileHeaderSize;
  File.Size = LoadSize24(Header.Size);
  // A large file keeps its size in a 64-bit field behind the plain header. The test of Room keeps
  // that load inside the space given.
  if ((Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 && Room >= kLargeFileHeaderSize) {
    File.HeaderSize = kLargeFileHeaderSize;
    // Clamping matters where size_t is 32 bits wide: a plain cast could cut an oversized value
    // down to a small one that seems to fit.
    File.Size = static_cast<size_t>(std::min<UINT64>(Load<UINT64>(In, Offset + kFileHeaderSize), SIZE_MAX));
  }
  const std::string Where =
      (Context.empty() ? "" : Context + ", ") + "file " + peim::sim::FormatGuid(File.Name) + " at " + Hex(Offset);
  // The larger header is still used to find the data, so the rest of the file can be read despite
  // the problem.
  if ((Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 && !LargeFiles)
    Problem(Offset, Where, "a large-file header, which this file system lacks");
  // A pad file is filler whatever its name, so it is not taken for the module even if the GUID
  // matches.
  File.IsModule = File.Type != EFI_FV_FILETYPE_FFS_PAD && GuidEquals(File.Name, kPeimFileGuid);

  const UINT8 AlignmentIndex = (Header.Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> kDataAlignmentShift;
  // The second alignment bit has this meaning only where large files are allowed. There an index
  // of 3 with the bit set means 1 MiB. Without the bit, or in the second file system, the same
  // index selects from the ordinary table.
  File.DataAlignment = LargeFiles && (Header.Attributes & kAttribDataAlignment2) != 0
                           ? kLargeDataAlignments[AlignmentIndex]
                           : kFileDataAlignments[AlignmentIndex];

  // The header sums to zero with FileChecksum and State counted as 0.
  std::vector<UINT8> Counted(In.begin() + static_cast<std::ptrdiff_t>(Offset),
                             In.begin() + static_cast<std::ptrdiff_t>(Offset + std::min(File.HeaderSize, Room)));
  // Both fields change independently of the header sum: FileChecksum covers the data, and State
  // gains bits during the file's life. Leaving them in would make the sum of a sound header
  // nonzero.
  Counted[offsetof(EFI_FFS_FILE_HEADER, FileChecksum)] = 0;
  Counted[offsetof(EFI_FFS_FILE_HEADER, State)] = 0;
  File.HeaderChecksum = Of(Sum8(Counted) == 0);
  if (File.HeaderChecksum == Verdict::Fail) Problem(Offset, Where, "bad header checksum");

  // Size is set to 0 as the sign to ReadVolume that it cannot find the next file. The data is left
  // alone because its extent is not known.
  if (File.Size < File.HeaderSize || File.Size > Room) {
    Problem(Offset, Where, "its size " + Hex(File.Size) + " does not fit the " + Hex(Room) + " bytes left");
    File.Size = 0;
    return File;
  }
  const std::span<const UINT8> Data = In.subspan(Offset + File.HeaderSize, File.Size - File.HeaderSize);
  // Until the data-valid bit is set the checksum need not match what is stored. State is tested in
  // its normalized form, as the stored bits are inverted for erase polarity 1.
  if ((File.State & EFI_FILE_DATA_VALID) == 0) {
    File.DataChecksum = Verdict::NotApplicable;
  } else if ((Header.Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    // Both operands are promoted to int, so the cast is needed to bring the sum back to 8 bits: a
    // data sum of 0xF0 and a checksum of 0x10 add up to 0x100, which becomes 0 and passes.
    File.DataChecksum = Of(static_cast<UINT8>(Sum8(Data) + Header.FileChecksum) == 0);
    if (File.DataChecksum == Verdict::Fail) Problem(Offset, Where, "bad data checksum");
  } else {
    File.DataChecksum = Of(Header.FileChecksum == FFS_FIXED_CHECKSUM);
    if (File.DataChecksum == Verdict::Fail)
      Problem(Offset, Where, "file checksum " + Hex(Header.FileChecksum) + ", not 0xAA without the checksum attribute");
  }

  const size_t DataOffset = Offset + File.HeaderSize;
  // With a known base the real address is tested, otherwise the offset within the volume. For data
  // 0x60 bytes into a volume, an alignment of 0x10 passes and one of 0x40 fails with 0x20 left
  // over. A file outside a volume gets no verdict here; DescribeFirmware gives one if it was told
  // a base.
  if (VolumeBase) {
    File.DataAligned = Of((*VolumeBase + (DataOffset - *VolumeStart)) % File.DataAlignment == 0);
  } else if (VolumeStart) {
    File.DataAligned = Of((DataOffset - *VolumeStart) % File.DataAlignment == 0);
  }
  if (File.DataAligned == Verdict::Fail)
    Problem(Offset, Where, "its data is not on its alignment of " + Hex(File.DataAlignment) + " bytes");

  // Pad and raw files hold no sections, and reading their bytes as section headers would report
  // false problems.
  if (File.Type != EFI_FV_FILETYPE_FFS_PAD && File.Type != EFI_FV_FILETYPE_RAW)
    File.Sections = ReadSections(DataOffset, Offset + File.Size, RunsInPlace(File.Type), Where, Depth);
  return File;
}

// Checks the header, block map, base and extended header, then walks the files up to the free
// space. Damage in the header is reported but does not keep the files from being read.
VolumeFacts Reader::ReadVolume(size_t Offset, const std::string& Context, int Depth) {
  VolumeFacts Volume;
  Volume.Offset = Offset;
  const auto Header = Load<EFI_FIRMWARE_VOLUME_HEADER>(In, Offset);
  const std::string Where = (Context.empty() ? "" : Context + ", ") + "volume at " + Hex(Offset);
  Volume.FvLength = Header.FvLength;
  // Cut to the end of the input, so that every later range within the volume can be taken from
  // Bytes. FvLength keeps the declared value for the block map check.
  Volume.Size = static_cast<size_t>(std::min<UINT64>(Header.FvLength, In.size() - Offset));
  if (Volume.Size != Header.FvLength)
    Problem(Offset, Where, "FvLength " + Hex(Header.FvLength) + " runs past the end of the input");
  Volume.HeaderLength = Header.HeaderLength;
  Volume.FileSystem = Header.FileSystemGuid;
  const bool LargeFiles = GuidEquals(Header.FileSystemGuid, kFileSystem3Guid);
  Volume.KnownFileSystem = LargeFiles || GuidEquals(Header.FileSystemGuid, gEfiFirmwareFileSystem2Guid);
  Volume.Revision = Header.Revision;
  Volume.Attributes = Header.Attributes;
  Volume.ErasePolarity = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  // The attribute field holds a power of two: 16 means 0x10000 bytes. The shift is done in 64 bits
  // since an exponent of 31 would overflow an int.
  Volume.Alignment = UINT64{1} << ((Header.Attributes & EFI_FVB2_ALIGNMENT) >> kVolumeAlignmentShift);
  const std::span<const UINT8> Bytes = In.subspan(Offset, Volume.Size);

  // Sum16 adds 16-bit words, so an odd length cannot be summed. The flag also guards the call to
  // first() and the block map loop, which would otherwise run past the bytes at hand.
  const bool HeaderFits = Header.HeaderLength <= Volume.Size && Header.HeaderLength % 2 == 0;
  Volume.HeaderChecksum = Of(HeaderFits && Sum16(Bytes.first(Header.HeaderLength)) == 0);
  if (Volume.HeaderChecksum == Verdict::Fail) Problem(Offset, Where, "bad header checksum");
  if (Header.Revision != EFI_FVH_REVISION)
    Problem(Offset, Where, "revision " + std::to_string(Header.Revision) + ", not 2");

  // Each entry describes a run of equal blocks, and a pair of zeros ends the list. One entry of 16
  // blocks of 0x10000 bytes maps 0x100000, which must equal FvLength. A map without its terminator
  // fails even when the sum is right.
  UINT64 Mapped = 0;
  bool Terminated = false;
  for (size_t At = kVolumeHeaderSize; HeaderFits && At + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= Header.HeaderLength;
       At += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    const auto Entry = Load<EFI_FV_BLOCK_MAP_ENTRY>(Bytes, At);
    if (Entry.NumBlocks == 0 && Entry.Length == 0) {
      Terminated = true;
      break;
    }
    Volume.BlockMap.push_back({Entry.NumBlocks, Entry.Length});
    Mapped += UINT64{Entry.NumBlocks} * Entry.Length;
  }
  Volume.BlockMapCovers = Of(Terminated && Mapped == Header.FvLength);
  if (Volume.BlockMapCovers == Verdict::Fail) Problem(Offset, Where, "the block map does not cover the volume");

  // Without a base for the input no address is known, so Base stays empty and BaseAligned keeps
  // its initial value.
  if (InputBase) {
    Volume.Base = *InputBase + Offset;
    Volume.BaseAligned = Of(*Volume.Base % Volume.Alignment == 0);
    if (Volume.BaseAligned == Verdict::Fail)
      Problem(Offset, Where, "its base " + Hex(*Volume.Base) + " is not on its alignment " + Hex(Volume.Alignment));
  }

  // Files begin on the first file boundary after the header. An extended header moves that start
  // further on, and a damaged one leaves it here.
  size_t FilesStart = AlignUp(std::min<size_t>(Header.HeaderLength, Volume.Size), kFileAlignment);
  if (Header.ExtHeaderOffset != 0) {
    const size_t Ext = Header.ExtHeaderOffset;
    // Ext is tested against the size before the subtraction, which would wrap for an offset beyond
    // the volume.
    if (Ext < Header.HeaderLength || Ext > Volume.Size || Volume.Size - Ext < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)) {
      Problem(Offset, Where, "extended header at " + Hex(Ext) + " outside the volume");
    } else {
      const auto ExtHeader = Load<EFI_FIRMWARE_VOLUME_EXT_HEADER>(Bytes, Ext);
      if (ExtHeader.ExtHeaderSize < sizeof(ExtHeader) || ExtHeader.ExtHeaderSize > Volume.Size - Ext) {
        Problem(Offset, Where, "extended header size " + Hex(ExtHeader.ExtHeaderSize));
      } else {
        Volume.Name = ExtHeader.FvName;
        // An extended header at 0x60 of 0x14 bytes ends at 0x74, so with 8-byte file alignment the
        // first file is sought at 0x78.
        FilesStart = AlignUp(Ext + ExtHeader.ExtHeaderSize, kFileAlignment);
      }
    }
  }
  if (!Volume.KnownFileSystem) {
    // Files of an unknown file system are not read: no free space is told.
    Volume.FreeOffset = Offset + Volume.Size;
    Volume.FreeSpaceErased = Verdict::NotApplicable;
    return Volume;
  }

  const UINT8 Erased = Volume.ErasePolarity ? 0xFF : 0x00;
  // Rounding up may have carried FilesStart past the end of the volume, so it is clamped before
  // any range is taken from it.
  size_t At = std::min(FilesStart, Volume.Size);
  Volume.FreeSpaceErased = Verdict::Pass;
  while (At < Volume.Size) {
    const size_t Left = Volume.Size - At;
    // A header's worth of erased bytes marks the end of the files, and so does a tail too short
    // for a header. From there to the volume's end everything should still be erased.
    if (Left < kFileHeaderSize || AllBytes(Bytes.subspan(At, kFileHeaderSize), Erased)) {
      if (!AllBytes(Bytes.subspan(At), Erased)) {
        Volume.FreeSpaceErased = Verdict::Fail;
        Problem(Offset + At, Where, "bytes that are not erased in the free space after " + Hex(At));
      }
      break;
    }
    FileFacts File = ReadFile(Offset + At, Left, LargeFiles, Volume.ErasePolarity, Offset, Volume.Base, Where, Depth);
    const size_t Size = File.Size;
    Volume.Files.push_back(std::move(File));
    // ReadFile reports 0 for a size that does not fit. Moving At to the end leaves no free space
    // to report, and Unknown says that none was checked.
    if (Size == 0) {
      Volume.FreeSpaceErased = Verdict::Unknown;  // the walk cannot go on
      At = Volume.Size;
      break;
    }
    // Alignment counts from the start of the volume. The last file may end so close to the end
    // that At passes it, which is why it is clamped below.
    At = AlignUp(At + Size, kFileAlignment);
  }
  Volume.FreeOffset = Offset + std::min(At, Volume.Size);
  Volume.FreeSize = Offset + Volume.Size - Volume.FreeOffset;
  return Volume;
}

// Strict on purpose of telling kinds apart: the file must fill the input exactly and its header
// must sum to zero. An input with a damaged file header is therefore searched for volumes instead.
bool LooksLikeFile(std::span<const UINT8> In) {
  if (In.size() < kFileHeaderSize) return false;
  const auto Header = Load<EFI_FFS_FILE_HEADER>(In, 0);
  size_t Size = LoadSize24(Header.Size);
  size_t HeaderSize = kFileHeaderSize;
  if ((Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 && In.size() >= kLargeFileHeaderSize) {
    Size = static_cast<size_t>(std::min<UINT64>(Load<UINT64>(In, kFileHeaderSize), SIZE_MAX));
    HeaderSize = kLargeFileHeaderSize;
  }
  if (Size != In.size()) return false;
  std::vector<UINT8> Counted(In.begin(), In.begin() + static_cast<std::ptrdiff_t>(HeaderSize));
  Counted[offsetof(EFI_FFS_FILE_HEADER, FileChecksum)] = 0;
  Counted[offsetof(EFI_FFS_FILE_HEADER, State)] = 0;
  return Sum8(Counted) == 0;
}

Region::Kind GapKind(std::span<const UINT8> Bytes, size_t Offset) {
  // Either value counts as erased, because outside a volume no header states the erase polarity.
  if (AllBytes(Bytes, 0xFF) || AllBytes(Bytes, 0x00)) return Region::Kind::Erased;
  // The descriptor is recognized only at the very start of the input. A match in a later gap is
  // plain data.
  if (Offset == 0 && Bytes.size() >= kFlashDescriptorSignatureOffset + sizeof(UINT32) &&
      Load<UINT32>(Bytes, kFlashDescriptorSignatureOffset) == kFlashDescriptorSignature)
    return Region::Kind::FlashDescriptor;
  return Region::Kind::Data;
}

// The offset of every volume header in Input, in order, none inside another.
void ReadFlashImage(Reader& Read, std::span<const UINT8> In, FirmwareLayout& Layout) {
  static constexpr UINT8 kSignature[] = {'_', 'F', 'V', 'H'};
  size_t At = 0;
  // At is the end of the last region recorded, and Search the first place where a signature could
  // belong to a volume starting at At or later. Found is thus at least At + kSignatureOffset, and
  // the subtraction below cannot wrap.
  size_t Search = kSignatureOffset;
  while (At < In.size()) {
    const auto Found = std::search(In.begin() + static_cast<std::ptrdiff_t>(std::min(Search, In.size())), In.end(),
                                   std::begin(kSignature), std::end(kSignature));
    size_t Volume = In.size();
    if (Found != In.end()) {
      const size_t Candidate = static_cast<size_t>(Found - In.begin()) - kSignatureOffset;
      if (!Read.LooksLikeVolume(Candidate)) {
        // A signature without a plausible header around it is ordinary data. The search resumes
        // one byte on, while At stays put so that the bytes end up in the surrounding gap.
        Search = Candidate + kSignatureOffset + 1;
        continue;
      }
      Volume = Candidate;
    }
    // Bytes between two volumes, or after the last one, become a region of their own, so the
    // regions cover the input without holes.
    if (Volume > At) Layout.Regions.push_back({At, Volume - At, GapKind(In.subspan(At, Volume - At), At)});
    if (Volume == In.size()) break;
    VolumeFacts Facts = Read.ReadVolume(Volume, "", 0);
    Layout.Regions.push_back({Volume, Facts.Size, Region::Kind::Volume});
    // Continuing behind the volume keeps nested ones out of the top level. A volume at 0x10000 of
    // 0x20000 bytes sets At to 0x30000 and Search to 0x30028. LooksLikeVolume requires room for a
    // header, so Size is not 0 and the loop advances.
    At = Volume + Facts.Size;
    Search = At + kSignatureOffset;
    Layout.Volumes.push_back(std::move(Facts));
  }
}

// Offsets of every file header named as this module's file, in the whole tree.
void CollectModuleFiles(const std::vector<VolumeFacts>& Volumes, std::set<size_t>& Files);

// Works in turns with CollectModuleFiles, since a section may hold volumes and a volume's files
// hold sections. The recursion is as deep as the tree, which Reader has already limited.
void CollectModuleSections(const std::vector<SectionFacts>& Sections, std::set<size_t>& Files) {
  for (const SectionFacts& Section : Sections) {
    CollectModuleFiles(Section.Volumes, Files);
    CollectModuleSections(Section.Children, Files);
  }
}

void CollectModuleFiles(const std::vector<VolumeFacts>& Volumes, std::set<size_t>& Files) {
  for (const VolumeFacts& Volume : Volumes) {
    for (const FileFacts& File : Volume.Files) {
      if (File.IsModule) Files.insert(File.Offset);
      CollectModuleSections(File.Sections, Files);
    }
  }
}

// Searches the raw bytes for the module's GUID and marks each hit by whether it is the name in a
// file header that was read. The name is the first field of that header, so the two offsets are
// equal. Hits elsewhere are kept with the mark false.
void FindModule(std::span<const UINT8> In, FirmwareLayout& Layout) {
  std::set<size_t> Files;
  CollectModuleFiles(Layout.Volumes, Files);
  if (Layout.File) {
    if (Layout.File->IsModule) Files.insert(Layout.File->Offset);
    CollectModuleSections(Layout.File->Sections, Files);
  }
  const auto* Name = reinterpret_cast<const UINT8*>(&kPeimFileGuid);
  // Moving on by one byte after a hit, rather than by a whole GUID, leaves no starting offset
  // untried.
  for (auto At = In.begin(); (At = std::search(At, In.end(), Name, Name + sizeof(EFI_GUID))) != In.end(); ++At) {
    const auto Offset = static_cast<size_t>(At - In.begin());
    Layout.Module.push_back({Offset, Files.count(Offset) != 0});
  }
}

}  // namespace

// Settles the kind of input first, then the base, then reads the matching structure and finally
// looks for the module. Damage inside a recognized structure is listed in the result; an input in
// which nothing is recognized throws.
FirmwareLayout DescribeFirmware(std::span<const UINT8> Input, std::optional<UINT64> Base) {
  FirmwareLayout Layout;
  Layout.Size = Input.size();
  Layout.Base = Base;
  Layout.Source = Base ? BaseSource::Given : BaseSource::Unknown;
  const UINT16 Magic = Input.size() >= sizeof(UINT16) ? Load<UINT16>(Input, 0) : 0;
  // A volume must fill the input exactly to count as one. With anything before or after it the
  // input is treated as a flash image, where volumes are searched for.
  const bool IsVolume = Input.size() >= kMinVolumeHeaderLength &&
                        Load<EFI_FIRMWARE_VOLUME_HEADER>(Input, 0).Signature == EFI_FVH_SIGNATURE &&
                        Load<EFI_FIRMWARE_VOLUME_HEADER>(Input, 0).FvLength == Input.size();
  if (Magic == peim::emu::kDosSignature || Magic == peim::emu::kTeSignature) {
    Layout.Kind = Magic == peim::emu::kDosSignature ? InputKind::Pe32PlusImage : InputKind::TeImage;
  } else if (IsVolume) {
    Layout.Kind = InputKind::Volume;
  } else if (LooksLikeFile(Input)) {
    Layout.Kind = InputKind::FirmwareFile;
  } else {
    Layout.Kind = InputKind::FlashImage;
    // Flash on PC platforms is mapped so that it ends at 4 GiB, which gives a 16 MiB input the
    // base 0xFF000000. This is assumed for flash images alone, and Source records that it was not
    // given.
    if (!Base && Input.size() <= kFourGiB) {
      Layout.Base = kFourGiB - Input.size();
      Layout.Source = BaseSource::EndsAt4GiB;
    }
  }
  // Created after the base is settled, because the reader keeps its own copy of it.
  Reader Read(Input, Layout.Base, Layout);
  switch (Layout.Kind) {
    case InputKind::Pe32PlusImage:
    case InputKind::TeImage:
      // A lone image has no file type to say how it runs, so it is checked as one that executes in
      // place.
      Layout.Image = Read.ReadImage(0, Input.size(), true, "");
      break;
    case InputKind::Volume:
      Layout.Volumes.push_back(Read.ReadVolume(0, "", 0));
      break;
    case InputKind::FirmwareFile: {
      // A state with bit 7 set is stored for erase polarity 1.
      constexpr UINT8 kPolarityOneHint = 0x80;
      // No volume header is at hand to state the polarity. The defined state bits leave bit 7
      // unused, so it reads 0 when stored plainly and 1 when inverted: 0x07 is stored as 0xF8 for
      // polarity 1.
      const bool Polarity = (Input[offsetof(EFI_FFS_FILE_HEADER, State)] & kPolarityOneHint) != 0;
      // Large files are allowed since the file system is unknown too, and a large header is then
      // no problem in itself.
      Layout.File = Read.ReadFile(0, Input.size(), true, Polarity, std::nullopt, std::nullopt, "", 0);
      // ReadFile had no volume to measure from and gave no verdict on the alignment. A given base
      // is taken as the address of the file's first byte, so the data begins one header later.
      if (Base) {
        Layout.File->DataAligned = Of((*Base + Layout.File->HeaderSize) % Layout.File->DataAlignment == 0);
        if (Layout.File->DataAligned == Verdict::Fail)
          Read.Problem(0, "file " + peim::sim::FormatGuid(Layout.File->Name) + " at 0x0",
                       "its data is not on its alignment of " + Hex(Layout.File->DataAlignment) + " bytes at " +
                           Hex(*Base + Layout.File->HeaderSize));
      }
      break;
    }
    case InputKind::FlashImage:
      ReadFlashImage(Read, Input, Layout);
      if (Layout.Volumes.empty()) throw std::runtime_error("no firmware volume, firmware file or PE32+/TE image found");
      break;
  }
  // Must follow the reading, as it marks hits by the file offsets found in the tree.
  FindModule(Input, Layout);
  return Layout;
}

// The type is the index into the table, so the order of the names matters: 0x06 is PEIM. Type 0
// and types past the table's end are given as hex numbers.
std::string FileTypeName(UINT8 Type) {
  static constexpr const char* kNames[] = {"",
                                           "RAW",
                                           "FREEFORM",
                                           "SECURITY_CORE",
                                           "PEI_CORE",
                                           "DXE_CORE",
                                           "PEIM",
                                           "DRIVER",
                                           "COMBINED_PEIM_DRIVER",
                                           "APPLICATION",
                                           "MM",
                                           "FIRMWARE_VOLUME_IMAGE",
                                           "COMBINED_MM_DXE",
                                           "MM_CORE",
                                           "MM_STANDALONE",
                                           "MM_CORE_STANDALONE"};
  if (Type == EFI_FV_FILETYPE_FFS_PAD) return "FFS_PAD";
  if (Type != 0 && Type < std::size(kNames)) return kNames[Type];
  return Hex(Type);
}

// Also used by ReadSection to name the section in problem texts, so an undefined type still gets a
// readable name, its hex number.
std::string SectionTypeName(UINT8 Type) {
  switch (Type) {
    case kSectionCompression:
      return "COMPRESSION";
    case kSectionGuidDefined:
      return "GUID_DEFINED";
    case 0x03:
      return "DISPOSABLE";
    case EFI_SECTION_PE32:
      return "PE32";
    case 0x11:
      return "PIC";
    case EFI_SECTION_TE:
      return "TE";
    case kSectionDxeDepex:
      return "DXE_DEPEX";
    case EFI_SECTION_VERSION:
      return "VERSION";
    case EFI_SECTION_USER_INTERFACE:
      return "USER_INTERFACE";
    case 0x16:
      return "COMPATIBILITY16";
    case kSectionFirmwareVolumeImage:
      return "FIRMWARE_VOLUME_IMAGE";
    case 0x18:
      return "FREEFORM_SUBTYPE_GUID";
    case EFI_SECTION_RAW:
      return "RAW";
    case EFI_SECTION_PEI_DEPEX:
      return "PEI_DEPEX";
    case kSectionMmDepex:
      return "MM_DEPEX";
    default:
      return Hex(Type);
  }
}

// Expects the state normalized to erase polarity 0. Earlier bits stay set as later ones are added,
// so the tests run from the highest down: 0x07 is valid, and 0x17 is deleted although its
// data-valid bit is still set.
std::string FileStateName(UINT8 State) {
  // The highest state bit set is the file's state.
  if ((State & kFileStateHeaderInvalid) != 0) return "header invalid";
  if ((State & EFI_FILE_DELETED) != 0) return "deleted";
  if ((State & kFileStateMarkedForUpdate) != 0) return "marked for update";
  if ((State & EFI_FILE_DATA_VALID) != 0) return "valid";
  if ((State & EFI_FILE_HEADER_VALID) != 0) return "header valid, data not";
  if ((State & EFI_FILE_HEADER_CONSTRUCTION) != 0) return "under construction";
  return "empty";
}

// The return after the switch answers a value outside the enumerators with an empty string, as in
// the two functions below.
std::string InputKindName(InputKind Kind) {
  switch (Kind) {
    case InputKind::Pe32PlusImage:
      return "PE32+ image";
    case InputKind::TeImage:
      return "TE image";
    case InputKind::FirmwareFile:
      return "firmware file";
    case InputKind::Volume:
      return "firmware volume";
    case InputKind::FlashImage:
      return "flash image";
  }
  return "";
}

std::string VerdictName(Verdict Value) {
  switch (Value) {
    case Verdict::Pass:
      return "ok";
    case Verdict::Fail:
      return "FAIL";
    case Verdict::Unknown:
      return "unknown";
    case Verdict::NotApplicable:
      return "n/a";
  }
  return "";
}

std::string RegionKindName(Region::Kind Kind) {
  switch (Kind) {
    case Region::Kind::Volume:
      return "volume";
    case Region::Kind::Erased:
      return "erased";
    case Region::Kind::Data:
      return "data";
    case Region::Kind::FlashDescriptor:
      return "flash descriptor";
  }
  return "";
}

}  // namespace fwpack
