// Volume and firmware file reading.
#include "tools/fwpack/volume_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/fwpack/checksum.h"
#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/numbers.h"

namespace fwpack {

namespace {

constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
// A header needs at least one block map entry, the all-zero one that ends the map.
constexpr size_t kMinHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);

[[noreturn]] void Corrupt(const std::string& Why) { throw VolumeError("corrupt volume: " + Why); }

bool AllBytes(std::span<const UINT8> Bytes, UINT8 Value) {
  return std::all_of(Bytes.begin(), Bytes.end(), [Value](UINT8 Byte) { return Byte == Value; });
}

// Copied out because a file header in the byte span need not be aligned for the struct; the caller
// ensures that a whole header lies at At.
EFI_FFS_FILE_HEADER FileHeaderAt(std::span<const UINT8> Bytes, size_t At) {
  EFI_FFS_FILE_HEADER Header;
  std::memcpy(&Header, Bytes.data() + At, sizeof(Header));
  return Header;
}

// The reason the file at File is not intact, or empty.
std::string FileFault(std::span<const UINT8> File, const EFI_FFS_FILE_HEADER& Header, bool DataValid) {
  // The header sum leaves out FileChecksum and State, so they are zeroed in a copy; the original
  // values are still needed below.
  EFI_FFS_FILE_HEADER Counted = Header;
  Counted.FileChecksum = 0;
  Counted.State = 0;
  if (Sum8({reinterpret_cast<const UINT8*>(&Counted), sizeof(Counted)}) != 0) return "bad header checksum";
  if ((Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0) return "a large-file header, which this file system lacks";
  // Until the data-valid bit is set the body may be incomplete, so only the header is judged.
  if (!DataValid) return "";
  const std::span<const UINT8> Data = File.subspan(kFileHeaderSize);
  if ((Header.Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    // Data and checksum must add up to zero modulo 256: data summing to 0x34 needs 0xCC, as 0x34 +
    // 0xCC = 0x100. The cast drops the carry.
    if (static_cast<UINT8>(Sum8(Data) + Header.FileChecksum) != 0) return "bad data checksum";
  } else if (Header.FileChecksum != FFS_FIXED_CHECKSUM) {
    return "file checksum is not 0xAA without the checksum attribute";
  }
  return "";
}

}  // namespace

const VolumeFile* VolumeView::Find(const EFI_GUID& Name) const {
  for (const VolumeFile& File : Files) {
    // The pointer refers into Files and is good only as long as this view lives and Files is not
    // changed.
    if (!File.Deleted && File.Type != EFI_FV_FILETYPE_FFS_PAD && GuidEquals(File.Name, Name)) return &File;
  }
  return nullptr;
}

std::vector<FileSection> ReadSections(std::span<const UINT8> File, const std::string& What) {
  std::vector<FileSection> Sections;
  // Offsets count from the file header, so the alignment of sections does too.
  size_t At = kFileHeaderSize;
  while (At < File.size()) {
    if (File.size() - At < kSectionHeaderSize) throw VolumeError(What + ": a section header is cut off at " + Hex(At));
    EFI_COMMON_SECTION_HEADER Header;
    std::memcpy(&Header, File.data() + At, sizeof(Header));
    const size_t Size = LoadSize24(Header.Size);
    // The lower bound also keeps the walk moving: a size of zero would leave At where it is and
    // loop forever.
    if (Size < kSectionHeaderSize || Size > File.size() - At)
      throw VolumeError(What + ": the section at " + Hex(At) + " runs past the end of the file");
    Sections.push_back({At, Size, Header.Type});
    // Rounding up after the last section can carry At past the end of the file, which simply ends
    // the loop.
    At = AlignUp(At + Size, kSectionAlignment);
  }
  return Sections;
}

std::vector<FileSection> ReadFfsFile(std::span<const UINT8> File, const std::string& What) {
  if (File.size() < kFileHeaderSize) throw VolumeError(What + ": shorter than a firmware file header");
  const EFI_FFS_FILE_HEADER Header = FileHeaderAt(File, 0);
  // Sections are read up to the span's end, so a longer or shorter span than the header states
  // would give a wrong list.
  if (LoadSize24(Header.Size) != File.size())
    throw VolumeError(What + ": its size field says " + Hex(LoadSize24(Header.Size)) + " bytes, the file holds " +
                      Hex(File.size()));
  if (const std::string Fault = FileFault(File, Header, true); !Fault.empty()) throw VolumeError(What + ": " + Fault);
  return ReadSections(File, What);
}

std::optional<FileSection> FindImageSection(const std::vector<FileSection>& Sections) {
  // With several image sections the first one in file order wins.
  for (const FileSection& Section : Sections) {
    if (Section.Type == EFI_SECTION_TE || Section.Type == EFI_SECTION_PE32) return Section;
  }
  return std::nullopt;
}

// Checks run from the outside in, each making sure of the lengths that the next one reads by. A
// view is returned only when the whole volume is consistent.
VolumeView ReadVolume(std::span<const UINT8> Volume) {
  EFI_FIRMWARE_VOLUME_HEADER Header{};
  if (Volume.size() < kMinHeaderLength) throw VolumeError("not a firmware volume: shorter than a volume header");
  std::memcpy(&Header, Volume.data(), sizeof(Header));
  if (Header.Signature != EFI_FVH_SIGNATURE) throw VolumeError("not a firmware volume: no \"_FVH\" signature");
  if (!GuidEquals(Header.FileSystemGuid, gEfiFirmwareFileSystem2Guid))
    throw VolumeError("not a volume of the second firmware file system (8C8CE578-8A3D-4F1C-9935-896185C32DD3)");
  if (Header.Revision != EFI_FVH_REVISION) Corrupt("revision " + std::to_string(Header.Revision) + ", not 2");
  // Bounds the range summed below; the length must be even because the checksum adds 16-bit words.
  if (Header.HeaderLength < kMinHeaderLength || Header.HeaderLength > Volume.size() || Header.HeaderLength % 2 != 0)
    Corrupt("header length " + Hex(Header.HeaderLength));
  if (Sum16(Volume.first(Header.HeaderLength)) != 0) Corrupt("bad header checksum");
  if (Header.FvLength != Volume.size())
    Corrupt("FvLength " + Hex(Header.FvLength) + " but the file holds " + Hex(Volume.size()) + " bytes");

  UINT64 Mapped = 0;
  bool Terminated = false;
  // Bounded by the header length, so a map without its ending entry stops there with Terminated
  // still false and is refused.
  for (size_t At = sizeof(Header); At + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= Header.HeaderLength;
       At += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    EFI_FV_BLOCK_MAP_ENTRY Entry;
    std::memcpy(&Entry, Volume.data() + At, sizeof(Entry));
    if (Entry.NumBlocks == 0 && Entry.Length == 0) {
      Terminated = true;
      break;
    }
    // Widened before multiplying: 0x10000 blocks of 0x10000 bytes would come to zero in 32 bits.
    Mapped += UINT64{Entry.NumBlocks} * Entry.Length;
  }
  if (!Terminated || Mapped != Header.FvLength) Corrupt("the block map does not cover the volume");

  VolumeView View;
  View.Size = Volume.size();
  View.ErasePolarity = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  View.Erased = View.ErasePolarity ? 0xFF : 0x00;
  // The field holds an exponent, so 4 means 16-byte alignment; the 64-bit one leaves room for
  // large exponents.
  View.Alignment = UINT64{1} << ((Header.Attributes & EFI_FVB2_ALIGNMENT) >> kVolumeAlignmentShift);
  View.FilesStart = AlignUp(Header.HeaderLength, kFileAlignment);
  if (Header.ExtHeaderOffset != 0) {
    EFI_FIRMWARE_VOLUME_EXT_HEADER Ext;
    // The offset is held within the volume before it is subtracted, so the remaining length cannot
    // wrap.
    if (Header.ExtHeaderOffset < Header.HeaderLength || Header.ExtHeaderOffset > Volume.size() ||
        Volume.size() - Header.ExtHeaderOffset < sizeof(Ext))
      Corrupt("extended header at " + Hex(Header.ExtHeaderOffset));
    std::memcpy(&Ext, Volume.data() + Header.ExtHeaderOffset, sizeof(Ext));
    if (Ext.ExtHeaderSize < sizeof(Ext) || Ext.ExtHeaderSize > Volume.size() - Header.ExtHeaderOffset)
      Corrupt("extended header size " + Hex(Ext.ExtHeaderSize));
    // Files begin behind the extended header: one at 0x60 with 0x14 bytes ends at 0x74, which
    // 8-byte alignment rounds to 0x78.
    View.FilesStart = AlignUp(size_t{Header.ExtHeaderOffset} + Ext.ExtHeaderSize, kFileAlignment);
  }

  size_t At = View.FilesStart;
  while (At < Volume.size()) {
    const size_t Left = Volume.size() - At;
    // An erased stretch the size of a file header, or a remainder too short for one, marks the end
    // of the files. The rest must be erased as well, since InsertFile puts new files there.
    if (Left < kFileHeaderSize || AllBytes(Volume.subspan(At, kFileHeaderSize), View.Erased)) {
      if (!AllBytes(Volume.subspan(At), View.Erased))
        Corrupt("bytes that are not erased in the free space after " + Hex(At));
      break;
    }
    const EFI_FFS_FILE_HEADER FileHeader = FileHeaderAt(Volume, At);
    const size_t Size = LoadSize24(FileHeader.Size);
    // A size below the header's would stall the walk or overlap files; one above Left would make
    // the subspan below invalid.
    if (Size < kFileHeaderSize || Size > Left) Corrupt("the file at " + Hex(At) + " has size " + Hex(Size));
    // The conversion used for writing a state also turns a stored byte back into its logical bits,
    // so the tests below hold for either erase polarity.
    const UINT8 State = StoredState(FileHeader.State, View.ErasePolarity);
    const bool DataValid = (State & EFI_FILE_DATA_VALID) != 0;
    // Deleted files are checked too, because the walk relies on their size to reach the next file.
    if (const std::string Fault = FileFault(Volume.subspan(At, Size), FileHeader, DataValid); !Fault.empty())
      Corrupt("the file at " + Hex(At) + ": " + Fault);
    View.Files.push_back({At, Size, FileHeader.Name, FileHeader.Type, FileHeader.Attributes, FileHeader.State,
                          (State & EFI_FILE_DELETED) != 0});
    At = AlignUp(At + Size, kFileAlignment);
  }
  // Rounding up after a file at the very end can pass the volume's size; the limit keeps Size -
  // FreeStart from wrapping in InsertFile's message.
  View.FreeStart = std::min(At, Volume.size());
  return View;
}

}  // namespace fwpack
