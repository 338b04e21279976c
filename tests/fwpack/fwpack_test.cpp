// The packer's output against the firmware file system rules: checksums,
// sizes, alignment, state bits and the volume header.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/fwpack/checksum.h"
#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/pe_image.h"
#include "tools/fwpack/peim_file.h"

namespace fwpack {
namespace {

// Sizes of the packed file and section headers, 24 and 4 bytes. Offsets and expected sizes in
// these tests are built from them.
constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr size_t kVolumeHeaderLength = 72;  // header and two block-map entries
// The stored state is the inverse of the bits the packer sets. Construction, header valid and data
// valid give 0x07, and a volume with erase polarity 1 stores them inverted, as 0xF8.
constexpr UINT8 kStateInVolume = 0xF8;

// Copies the header out with memcpy because a byte buffer promises no alignment for the struct.
// File must hold at least the 24 header bytes.
EFI_FFS_FILE_HEADER FileHeader(const Bytes& File) {
  EFI_FFS_FILE_HEADER Header;
  std::memcpy(&Header, File.data(), sizeof(Header));
  return Header;
}

struct Section {
  size_t Offset;  // within the file
  UINT8 Type;
  Bytes Data;
};

// Walks the sections of a file as a parser would; fails the test on a section
// that is misaligned or runs past the end.
std::vector<Section> Sections(const Bytes& File) {
  std::vector<Section> Found;
  // Offsets count from the start of the file, header included, so the first section is at 24 and
  // later ones can be compared with File.size() directly.
  size_t At = kFileHeaderSize;
  while (At < File.size()) {
    EXPECT_EQ(At % kSectionAlignment, 0u);
    EFI_COMMON_SECTION_HEADER Header;
    std::memcpy(&Header, File.data() + At, sizeof(Header));
    // The 24-bit size in a section header counts the header itself, so an empty section has size 4
    // and a smaller value is malformed.
    const size_t Size = LoadSize24(Header.Size);
    EXPECT_GE(Size, kSectionHeaderSize);
    EXPECT_LE(At + Size, File.size());
    // EXPECT records a failure but carries on. Without this break a size of 0 would keep At in
    // place for ever, and an oversized one would copy beyond the buffer.
    if (Size < kSectionHeaderSize || At + Size > File.size()) break;
    Found.push_back({At, Header.Type, Bytes(File.begin() + At + kSectionHeaderSize, File.begin() + At + Size)});
    // Rounds up to where the next section must begin. With 4-byte alignment a 6-byte section at 24
    // ends at 30 and the next starts at 32. After the last section At may pass File.size(), which
    // ends the loop too.
    At = (At + Size + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
  }
  return Found;
}

Bytes FixtureImage() {
  std::ifstream In(PEIM_FWPACK_FIXTURE_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Gives a repeatable pattern of 1, 8, 15 and so on, wrapping at 256, so shifted or lost bytes show
// up in comparisons. It is no PE image and suits BuildSection, not BuildPeimFile, which reads the
// image's layout.
Bytes FakeImage(size_t Size) {
  Bytes Image(Size);
  for (size_t I = 0; I < Size; ++I) Image[I] = static_cast<UINT8>(I * 7 + 1);
  return Image;
}

// The header checksum is defined with State and FileChecksum taken as zero, so both are cleared in
// a copy. The header's own checksum byte stays in, which is what brings the 8-bit sum to 0.
void ExpectHeaderChecksum(const Bytes& File) {
  Bytes Header(File.begin(), File.begin() + kFileHeaderSize);
  Header[offsetof(EFI_FFS_FILE_HEADER, FileChecksum)] = 0;
  Header[offsetof(EFI_FFS_FILE_HEADER, State)] = 0;
  EXPECT_EQ(Sum8(Header), 0);
}

TEST(FwpackPeimFile, HeaderFieldsAndChecksums) {
  const Bytes Image = FixtureImage();
  const Bytes File = BuildPeimFile(kPeimFileGuid, EFI_SECTION_PE32, Image, kPeimUiName);
  const EFI_FFS_FILE_HEADER Header = FileHeader(File);

  EXPECT_TRUE(GuidEquals(Header.Name, kPeimFileGuid));
  EXPECT_EQ(Header.Type, EFI_FV_FILETYPE_PEIM);
  // Data alignment 128 (index 2) for the image's 32-byte section alignment.
  EXPECT_EQ(Header.Attributes, FFS_ATTRIB_CHECKSUM | (2 << kDataAlignmentShift));
  EXPECT_EQ(LoadSize24(Header.Size), File.size());
  // A file outside a volume carries its state bits uninverted. BuildFirmwareVolume turns them into
  // the stored form, as the volume tests check.
  EXPECT_EQ(Header.State, EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
  ExpectHeaderChecksum(File);
  // The data checksum makes the 8-bit sum of the data and itself zero.
  const UINT8 DataSum = Sum8({File.data() + kFileHeaderSize, File.size() - kFileHeaderSize});
  // The addition is done in int, so the cast is needed: 0x30 + 0xD0 is 0x100, which equals 0 only
  // after it is cut to 8 bits.
  EXPECT_EQ(static_cast<UINT8>(DataSum + Header.FileChecksum), 0);
}

TEST(FwpackPeimFile, DependencyPadImageAndNameSections) {
  const Bytes Pe = FixtureImage();
  for (const bool Te : {false, true}) {
    SCOPED_TRACE(Te ? "TE" : "PE32");
    const Bytes Image = Te ? ConvertToTe(Pe) : Pe;
    const Bytes File = BuildPeimFile(kPeimFileGuid, Te ? EFI_SECTION_TE : EFI_SECTION_PE32, Image, "Ab");
    const std::vector<Section> Found = Sections(File);
    // This must be an ASSERT, since the lines below index Found up to 3.
    ASSERT_EQ(Found.size(), 4u);
    EXPECT_EQ(Found[0].Type, EFI_SECTION_PEI_DEPEX);
    EXPECT_EQ(Found[0].Data, (Bytes{EFI_DEP_TRUE, EFI_DEP_END}));
    // The raw section is filler: its length moves the image section to the place where the
    // alignment check below holds.
    EXPECT_EQ(Found[1].Type, EFI_SECTION_RAW);
    EXPECT_EQ(Found[2].Type, Te ? EFI_SECTION_TE : EFI_SECTION_PE32);
    EXPECT_EQ(Found[2].Data, Image);
    // With the file's data on a 128-byte boundary, the image's RVA 0 lands on
    // its 32-byte section alignment.
    const ImageLayout Layout = ReadImageLayout(Image);
    // FileStartRva is the RVA that matches the image's first stored byte. Subtracting it from the
    // image's position in the file data gives the place of RVA 0, which can be negative for a TE
    // image because its headers were stripped.
    const INT64 Rva0 =
        static_cast<INT64>(Found[2].Offset + kSectionHeaderSize - kFileHeaderSize) - Layout.FileStartRva();
    // The remainder of a negative number is negative in C++, so 32 is added and the remainder
    // taken again. For example -20 becomes 12, and -64 becomes 0.
    EXPECT_EQ(((Rva0 % 32) + 32) % 32, 0) << Rva0;
    EXPECT_EQ(Found[3].Type, EFI_SECTION_USER_INTERFACE);
    // The name is stored as 16-bit little-endian characters with a 16-bit zero at the end, so two
    // letters take six bytes.
    EXPECT_EQ(Found[3].Data, (Bytes{'A', 0, 'b', 0, 0, 0}));
    // The file ends with the last byte of its last section; padding up to the next boundary is not
    // counted in its size.
    EXPECT_EQ(Found[3].Offset + kSectionHeaderSize + Found[3].Data.size(), File.size());
  }
}

TEST(FwpackFfsFile, WithoutDataChecksumTheFieldIsFixed) {
  const Bytes Sections1[] = {BuildSection(EFI_SECTION_PE32, FakeImage(5))};
  const Bytes File = BuildFfsFile(kPeimFileGuid, EFI_FV_FILETYPE_PEIM, Sections1, false);
  const EFI_FFS_FILE_HEADER Header = FileHeader(File);
  EXPECT_EQ(Header.Attributes, 0);
  EXPECT_EQ(Header.FileChecksum, FFS_FIXED_CHECKSUM);
  // The header checksum must hold here as well, since it leaves the FileChecksum field out
  // whatever that field contains.
  ExpectHeaderChecksum(File);
  EXPECT_EQ(File.size(), kFileHeaderSize + kSectionHeaderSize + 5);
}

TEST(FwpackFfsFile, SizeFieldLimits) {
  // The limit applies to header plus data, so the largest payload is four bytes below kMaxSize24
  // and one byte more must throw instead of wrapping in the 24-bit field.
  EXPECT_EQ(BuildSection(EFI_SECTION_PE32, Bytes(kMaxSize24 - kSectionHeaderSize)).size(), kMaxSize24);
  EXPECT_THROW(BuildSection(EFI_SECTION_PE32, Bytes(kMaxSize24 - kSectionHeaderSize + 1)), std::length_error);
  UINT8 Field[3];
  StoreSize24(Field, 0x123456);
  EXPECT_EQ(Field[0], 0x56);
  EXPECT_EQ(Field[1], 0x34);
  EXPECT_EQ(Field[2], 0x12);
}

TEST(FwpackVolume, HeaderBlockMapAndChecksum) {
  // 5000 image bytes make a file of 24 + 4 + 5000 = 5028 bytes. With the 72-byte volume header
  // that is 5100, which needs a second block of the default size.
  const Bytes Sections1[] = {BuildSection(EFI_SECTION_PE32, FakeImage(5000))};
  const Bytes Files[] = {BuildFfsFile(kPeimFileGuid, EFI_FV_FILETYPE_PEIM, Sections1, true)};
  const Bytes Volume = BuildFirmwareVolume(Files);

  EFI_FIRMWARE_VOLUME_HEADER Header;
  std::memcpy(&Header, Volume.data(), sizeof(Header));
  for (UINT8 Byte : Header.ZeroVector) EXPECT_EQ(Byte, 0);
  EXPECT_TRUE(GuidEquals(Header.FileSystemGuid, gEfiFirmwareFileSystem2Guid));
  EXPECT_EQ(Header.Signature, EFI_FVH_SIGNATURE);
  EXPECT_NE(Header.Attributes & EFI_FVB2_ERASE_POLARITY, 0u);
  EXPECT_EQ(Header.HeaderLength, kVolumeHeaderLength);
  EXPECT_EQ(Header.ExtHeaderOffset, 0);
  EXPECT_EQ(Header.Reserved, 0);
  EXPECT_EQ(Header.Revision, EFI_FVH_REVISION);
  // The 16-bit sum runs over HeaderLength bytes, block map included, so a change to the map also
  // needs a new checksum.
  EXPECT_EQ(Sum16({Volume.data(), Header.HeaderLength}), 0);

  EFI_FV_BLOCK_MAP_ENTRY Map[2];
  // The map follows the fixed header directly: 72 bytes less two 8-byte entries puts it at 56. The
  // second entry, all zero, ends the map.
  std::memcpy(Map, Volume.data() + sizeof(Header), sizeof(Map));
  EXPECT_EQ(Map[0].Length, kDefaultBlockSize);
  EXPECT_EQ(Map[0].NumBlocks, 2u);  // 72 + 5064-byte file
  EXPECT_EQ(Map[1].NumBlocks, 0u);
  EXPECT_EQ(Map[1].Length, 0u);
  EXPECT_EQ(Header.FvLength, Volume.size());
  EXPECT_EQ(Volume.size(), Map[0].NumBlocks * Map[0].Length);
}

TEST(FwpackVolume, FilesAlignedStateInvertedFreeSpaceErased) {
  // Two files of odd sizes: the second starts at the next 8-byte boundary.
  const Bytes First[] = {BuildSection(EFI_SECTION_PE32, FakeImage(1))};
  const Bytes Second[] = {BuildSection(EFI_SECTION_PE32, FakeImage(3))};
  const Bytes Files[] = {BuildFfsFile(kPeimFileGuid, EFI_FV_FILETYPE_PEIM, First, true),
                         BuildFfsFile(kPeimFileGuid, EFI_FV_FILETYPE_PEIM, Second, true)};
  // 24 + 4 + 1 = 29 bytes, so the first file ends at 72 + 29 = 101 and the next multiple of 8 is
  // 104, the second offset below.
  ASSERT_EQ(Files[0].size(), 29u);
  const Bytes Volume = BuildFirmwareVolume(Files, 0x100);
  const size_t Offsets[] = {kVolumeHeaderLength, 104};

  ASSERT_EQ(Volume.size(), 0x100u);
  size_t Used = 0;
  for (size_t I = 0; I < 2; ++I) {
    const size_t At = Offsets[I];
    EXPECT_EQ(At % kFileAlignment, 0u);
    Bytes Stored(Volume.begin() + At, Volume.begin() + At + Files[I].size());
    EXPECT_EQ(Stored[offsetof(EFI_FFS_FILE_HEADER, State)], kStateInVolume);
    // Puts the file's own state byte back, so the comparison that follows proves that the state is
    // the one byte the volume builder changed.
    Stored[offsetof(EFI_FFS_FILE_HEADER, State)] = Files[I][offsetof(EFI_FFS_FILE_HEADER, State)];
    EXPECT_EQ(Stored, Files[I]);
    Used = At + Files[I].size();
  }
  // The gap of three bytes, 101 to 103, must read as erased flash, like the free space after the
  // second file, which starts at 135.
  for (size_t I = kVolumeHeaderLength + Files[0].size(); I < Offsets[1]; ++I) EXPECT_EQ(Volume[I], 0xFF) << I;
  for (size_t I = Used; I < Volume.size(); ++I) EXPECT_EQ(Volume[I], 0xFF) << I;
}

TEST(FwpackVolume, BlockCountRoundsUp) {
  struct Case {
    size_t ImageSize;
    size_t Blocks;
  };
  // File = 24 header + 4 section header + image; volume = 72 + file.
  constexpr size_t kOverhead = kVolumeHeaderLength + kFileHeaderSize + kSectionHeaderSize;
  // The overhead is 72 + 24 + 4 = 100 bytes. With 256-byte blocks a 156-byte image fills one block
  // exactly, 157 bytes need two, and 668 bytes fill three.
  const Case Cases[] = {{1, 1}, {0x100 - kOverhead, 1}, {0x100 - kOverhead + 1, 2}, {0x300 - kOverhead, 3}};
  for (const Case& C : Cases) {
    const Bytes Sections1[] = {BuildSection(EFI_SECTION_PE32, FakeImage(C.ImageSize))};
    const Bytes Files[] = {BuildFfsFile(kPeimFileGuid, EFI_FV_FILETYPE_PEIM, Sections1, true)};
    EXPECT_EQ(BuildFirmwareVolume(Files, 0x100).size(), C.Blocks * 0x100) << C.ImageSize;
  }
  // The block size is checked even when there is no file to place.
  EXPECT_THROW(BuildFirmwareVolume({}, 0), std::invalid_argument);
  EXPECT_THROW(BuildFirmwareVolume({}, 12), std::invalid_argument);
}

TEST(FwpackPeImage, RecognisesOnlyX64Pe32Plus) {
  constexpr size_t kPe = 0x40;
  Bytes Good(0x100, 0);
  const auto Put16 = [](Bytes& B, size_t At, UINT16 V) {
    B[At] = static_cast<UINT8>(V);
    B[At + 1] = static_cast<UINT8>(V >> 8);
  };
  Put16(Good, 0, kDosMagic);
  // The field is 32 bits wide; its upper bytes stay zero from the buffer's fill, as do the two
  // zero bytes that complete the PE signature.
  Good[kDosNewHeaderOffsetField] = kPe;
  Good[kPe] = 'P';
  Good[kPe + 1] = 'E';
  Put16(Good, kPe + kPeMachineOffset, kMachineX64);
  Put16(Good, kPe + kPeOptionalMagicOffset, kPe32PlusMagic);
  EXPECT_TRUE(IsX64Pe32PlusImage(Good));

  Bytes WrongMachine = Good;
  Put16(WrongMachine, kPe + kPeMachineOffset, 0x014C);
  Bytes Pe32 = Good;
  Put16(Pe32, kPe + kPeOptionalMagicOffset, 0x010B);
  Bytes NoMz = Good;
  NoMz[0] = 0;
  Bytes PastEnd = Good;
  // A header at 0xF0 has 16 bytes left in the 256-byte buffer, too few to reach the optional
  // header's magic. The 0x50-byte copy in the list below is cut short in the same way.
  PastEnd[kDosNewHeaderOffsetField] = 0xF0;
  for (const Bytes& Bad : {WrongMachine, Pe32, NoMz, PastEnd, Bytes(Good.begin(), Good.begin() + 0x50)}) {
    EXPECT_FALSE(IsX64Pe32PlusImage(Bad));
  }
}

}  // namespace
}  // namespace fwpack
