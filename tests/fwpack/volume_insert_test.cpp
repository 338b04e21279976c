// TE conversion, rebasing and insertion into volumes that the tests build
// themselves: several files, pad files, nearly full, erase polarity 0 and 1.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/te_format.h"
#include "tools/fwpack/checksum.h"
#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/peim_file.h"
#include "tools/fwpack/volume_insert.h"
#include "tools/fwpack/volume_reader.h"

namespace fwpack {
namespace {

// 8 MiB below 4 GiB, which leaves ample room for the volumes built here. The cases that test the
// upper limit pass their own base.
constexpr UINT64 kBase = 0xFF800000;
constexpr size_t kHeader = sizeof(EFI_FFS_FILE_HEADER);
constexpr size_t kSectionHeader = sizeof(EFI_COMMON_SECTION_HEADER);
// Differs from the module's name, so that a volume holding this file can still take the module
// without a name clash.
constexpr EFI_GUID kOtherName = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};

Bytes Pe() {
  std::ifstream In(PEIM_FWPACK_FIXTURE_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

Bytes Peim(bool Te) {
  const Bytes Image = Te ? ConvertToTe(Pe()) : Pe();
  return BuildPeimFile(kPeimFileGuid, Te ? EFI_SECTION_TE : EFI_SECTION_PE32, Image, kPeimUiName);
}

// Makes a file of 24 + 4 + Size bytes. Pad files are built without a data checksum, the other
// types with one, so damage to their data can be detected.
Bytes RawFile(const EFI_GUID& Name, UINT8 Type, size_t Size) {
  const Bytes Sections[] = {BuildSection(EFI_SECTION_RAW, Bytes(Size, 0x5A))};
  return BuildFfsFile(Name, Type, Sections, Type != EFI_FV_FILETYPE_FFS_PAD);
}

// By default four blocks of 4096 bytes, 16 KiB in all. NearlyFullVolumes passes small blocks to
// set the end of the volume to within 8 bytes.
Bytes Volume(std::vector<Bytes> Files, bool Polarity, size_t Blocks = 4, UINT32 BlockSize = 0x1000) {
  VolumeShape Shape;
  Shape.Blocks = Blocks;
  Shape.BlockSize = BlockSize;
  Shape.ErasePolarity = Polarity;
  return BuildFirmwareVolume(Files, Shape);
}

// The image bytes of the file at Offset in a volume.
std::span<const UINT8> ImageIn(std::span<const UINT8> Volume, const VolumeFile& File) {
  // File offsets count from the start of the volume and section offsets from the start of the
  // file, hence the two steps. File must hold a TE or PE32 section. The local name Bytes hides the
  // type of that name in this function.
  const auto Bytes = Volume.subspan(File.Offset, File.Size);
  const auto Image = FindImageSection(ReadSections(Bytes, "file"));
  return Bytes.subspan(Image->Offset + kSectionHeader, Image->Size - kSectionHeader);
}

TEST(FwpackTe, HeaderAndLayoutFollowThePeImage) {
  const Bytes Image = Pe();
  const Bytes Te = ConvertToTe(Image);
  const ImageLayout P = ReadImageLayout(Image);
  const ImageLayout T = ReadImageLayout(Te);
  ASSERT_EQ(T.Format, ImageFormat::Te);
  // The first StrippedSize bytes of the PE image are replaced by the 40-byte TE header, and the
  // rest is kept.
  EXPECT_EQ(Te.size(), Image.size() - T.StrippedSize + peim::emu::kTeHeaderSize);
  EXPECT_EQ(T.ImageBase, P.ImageBase);
  EXPECT_EQ(T.RelocationRva, P.RelocationRva);
  EXPECT_EQ(T.RelocationSize, P.RelocationSize);
  EXPECT_EQ(T.SectionAlignment, P.SectionAlignment);
  ASSERT_EQ(T.Sections.size(), P.Sections.size());
  for (size_t I = 0; I < P.Sections.size(); ++I) {
    // The same bytes, StrippedSize - 40 earlier in the file.
    const auto& S = P.Sections[I];
    // FileStartRva makes up for the shift. With 440 bytes stripped it is 400, so section data at
    // 1024 in the PE file is at 624 in the TE file.
    EXPECT_EQ(T.Sections[I].FileOffset + T.FileStartRva(), S.FileOffset);
    EXPECT_TRUE(std::equal(Image.begin() + S.FileOffset, Image.begin() + S.FileOffset + S.RawSize,
                           Te.begin() + T.Sections[I].FileOffset));
  }
}

// Rebasing and converting must give the same bytes in either order; otherwise a module's contents
// would depend on which was done first.
TEST(FwpackRebase, TeOfARebasedImageIsTheRebasedTeImage) {
  for (const UINT64 Base : {UINT64{0xFFF00000}, UINT64{0x1000}, UINT64{0xFFFF0000}}) {
    Bytes Image = Pe();
    Bytes Te = ConvertToTe(Image);
    // At least one relocation has to be applied, or the comparison would hold without any rebasing
    // of addresses.
    EXPECT_GT(RebaseImage(Image, Base), 0u);
    RebaseImage(Te, Base);
    EXPECT_EQ(ConvertToTe(Image), Te) << std::hex << Base;
    EXPECT_EQ(ReadImageLayout(Te).ImageBase, Base);
  }
}

TEST(FwpackRebase, Refusals) {
  Bytes NoRelocations = Pe();
  const ImageLayout Layout = ReadImageLayout(NoRelocations);
  // The base-relocation directory's size, 4 bytes after its RVA.
  const size_t Directory = Layout.ImageBaseOffset - 24 + 112 + 5 * 8 + 4;
  // ImageBase is 24 bytes into the optional header. Going back 24, then on by 112 to the
  // directories, by five entries of 8 bytes and by 4 to the size gives ImageBaseOffset + 132. A
  // size of zero means that the image has no relocations.
  std::memset(NoRelocations.data() + Directory, 0, sizeof(UINT32));
  struct Case {
    Bytes Image;
    UINT64 Base;
    const char* Expected;
  };
  // Each base breaks one rule. 0xFFF00010 is a multiple of 16 but not of 32. 0xFFFFFFE0 is a
  // multiple of 32, yet leaves 32 bytes below 4 GiB, and the last base starts at the limit itself.
  const Case Cases[] = {
      {NoRelocations, 0xFFF00000, "no base relocations"},
      {Pe(), 0xFFF00010, "not a multiple of the image's section alignment"},
      {Pe(), 0xFFFFFFE0, "beyond 4 GiB"},
      {Pe(), 0x100000000, "beyond 4 GiB"},
  };
  for (const Case& C : Cases) {
    // RebaseImage changes the image in place and the table is const, so it gets a copy.
    Bytes Image = C.Image;
    try {
      RebaseImage(Image, C.Base);
      // Reached when nothing was thrown. An exception of a type other than runtime_error is not
      // caught below and fails the test as well.
      ADD_FAILURE() << "rebased to " << std::hex << C.Base;
    } catch (const std::runtime_error& Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Expected), std::string::npos) << Error.what();
    }
  }
}

struct InsertCase {
  const char* What;
  bool Polarity;
  bool Te;
  std::vector<Bytes> Files;
};

TEST(FwpackInsert, PlacesAlignsRebasesAndChangesNothingElse) {
  // The first file is 24 + 4 + 13 = 41 bytes and so leaves a gap before the next 8-byte boundary.
  // The list also holds a pad file in the middle, which has to stay as it is.
  const std::vector<Bytes> Several = {RawFile(kOtherName, EFI_FV_FILETYPE_PEIM, 13),
                                      RawFile(kOtherName, EFI_FV_FILETYPE_FFS_PAD, 40),
                                      RawFile({0x77, 0, 0, {}}, EFI_FV_FILETYPE_PEIM, 300)};
  const InsertCase Cases[] = {
      {"empty, polarity 1, TE", true, true, {}},           {"empty, polarity 0, TE", false, true, {}},
      {"several, polarity 1, TE", true, true, Several},    {"several, polarity 0, PE32", false, false, Several},
      {"several, polarity 1, PE32", true, false, Several},
  };
  for (const InsertCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const Bytes In = Volume(C.Files, C.Polarity);
    const Bytes File = Peim(C.Te);
    Placement Where;
    const Bytes Out = InsertFile(In, File, kBase, &Where);
    const VolumeView Before = ReadVolume(In);
    const VolumeView After = ReadVolume(Out);
    const VolumeFile* Placed = After.Find(kPeimFileGuid);
    ASSERT_NE(Placed, nullptr);
    EXPECT_EQ(Placed->Offset, Where.FileOffset);
    EXPECT_EQ(Placed->Offset % kFileAlignment, 0u);
    // The stored state depends on the volume: inverted for erase polarity 1, as it is for polarity
    // 0.
    EXPECT_EQ(Placed->State, StoredState(kFileStateValid, C.Polarity));
    // Alignment is checked on the address, base included, and for the file's data, which begins
    // after the 24-byte header, not for the file's start.
    EXPECT_EQ((kBase + Placed->Offset + kHeader) % 128, 0u) << "data alignment";
    // The image was rebased to where its RVA 0 lies, on its section alignment.
    const ImageLayout Layout = ReadImageLayout(ImageIn(Out, *Placed));
    EXPECT_EQ(Layout.ImageBase, Where.ImageBase);
    EXPECT_EQ(Where.ImageBase % Layout.SectionAlignment, 0u);
    // ImageIn returns a view into Out, so the distance between the two pointers is the image's
    // offset in the volume.
    const UINT64 ImageBytesAt = kBase + static_cast<UINT64>(ImageIn(Out, *Placed).data() - Out.data());
    // The first stored byte of the image belongs at RVA FileStartRva, not at 0, so the image base
    // is that many bytes below the address of the image bytes.
    EXPECT_EQ(Where.ImageBase + static_cast<UINT64>(Layout.FileStartRva()), ImageBytesAt);
    EXPECT_GT(Where.Relocations, 0u);
    // Everything before the free space is unchanged; a pad file, then the
    // file, then erased space.
    EXPECT_TRUE(std::equal(In.begin(), In.begin() + Before.FreeStart, Out.begin()));
    // At most one pad file is added, and none when PadSize is 0. The file in front of the module
    // is then the last one that was there before.
    ASSERT_EQ(After.Files.size(), Before.Files.size() + (Where.PadSize != 0 ? 2 : 1));
    if (Where.PadSize != 0) {
      const VolumeFile& Pad = After.Files[Before.Files.size()];
      EXPECT_EQ(Pad.Type, EFI_FV_FILETYPE_FFS_PAD);
      EXPECT_EQ(Pad.Size, Where.PadSize);
      // A pad file needs its own 24-byte header, so a smaller gap cannot be filled with one.
      EXPECT_GE(Pad.Size, kHeader);
    }
    // The erased value follows the polarity, 0xFF for 1 and 0x00 for 0, so it is taken from the
    // volume that was read back.
    for (size_t I = Placed->Offset + Placed->Size; I < Out.size(); ++I) ASSERT_EQ(Out[I], After.Erased) << I;
  }
}

TEST(FwpackInsert, NearlyFullVolumes) {
  // 8-byte blocks: a volume whose end is exactly where the file would end
  // takes it; one block less is full. With another file in front, and both
  // erase polarities.
  const Bytes File = Peim(true);
  for (const bool Polarity : {true, false}) {
    const std::vector<Bytes> Before = {RawFile(kOtherName, EFI_FV_FILETYPE_PEIM, 77)};
    Placement Where;
    // A trial run in a roomy volume of 32000 bytes finds where the file will go. The header length
    // does not depend on the block count, so the offset is the same in the smaller volumes below.
    InsertFile(Volume(Before, Polarity, 4000, 8), File, kBase, &Where);
    // Rounds the end of the file up to whole 8-byte blocks: an end at 1001 gives 126 blocks, or
    // 1008 bytes. With one block less, the file's last bytes no longer fit.
    const size_t Blocks = (Where.FileOffset + File.size() + 7) / 8;
    EXPECT_NO_THROW(InsertFile(Volume(Before, Polarity, Blocks, 8), File, kBase)) << "exact fit";
    try {
      InsertFile(Volume(Before, Polarity, Blocks - 1, 8), File, kBase);
      ADD_FAILURE() << "inserted into a full volume";
    } catch (const VolumeError& Error) {
      EXPECT_NE(std::string(Error.what()).find("the volume is full"), std::string::npos) << Error.what();
    }
  }
}

TEST(FwpackInsert, Refusals) {
  const Bytes Good = Volume({RawFile(kOtherName, EFI_FV_FILETYPE_PEIM, 50)}, true);
  // Returns a changed copy and leaves Good intact for the other cases. Value replaces the byte, so
  // a case that flips a bit has to compute it from Good.
  const auto Patched = [&](size_t At, UINT8 Value) {
    Bytes V = Good;
    V[At] = Value;
    return V;
  };
  Bytes Ffs3 = Good;
  // Byte 16 is the first byte of the GUID, after the 16-byte zero vector. Without a corrected
  // checksum the volume could be refused for its checksum, and the GUID rule would go untested.
  Ffs3[16] ^= 1;  // the file system GUID; the header checksum made right again
  reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Ffs3.data())->Checksum = 0;
  // The checksum field must be zero while the sum is taken. The 72 bytes cover the block map as
  // well as the fixed header.
  reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Ffs3.data())->Checksum = Checksum16({Ffs3.data(), 72});
  Bytes ExtPastEnd = Good;  // an extended header offset beyond the volume
  // 0xFFF0 is 65520, well past the end of this 16384-byte volume.
  reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(ExtPastEnd.data())->ExtHeaderOffset = 0xFFF0;
  reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(ExtPastEnd.data())->Checksum = 0;
  reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(ExtPastEnd.data())->Checksum = Checksum16({ExtPastEnd.data(), 72});
  Bytes Short = Good;
  // Cuts off the last of the four blocks, so the header's FvLength still says 0x4000 while 0x3000
  // bytes are left.
  Short.resize(Good.size() - 0x1000);
  Bytes Tampered = Peim(true);
  // Byte 40 after the header is part of the file's data, so the header checksum stays right and
  // the data checksum fails.
  Tampered[kHeader + 40] ^= 1;
  struct Case {
    const char* What;
    Bytes Volume;
    Bytes File;
    UINT64 Base;
    const char* Expected;
  };
  // Among the patched offsets, 40 is in the signature, 50 is the volume header's checksum, 72 + 16
  // is the first file's header checksum and 72 + 30 is one of its 0x5A data bytes. The last byte
  // of the volume is free space, 0xFF until it is patched. At base 0xFFFFE000 the 0x4000-byte
  // volume would run past 4 GiB.
  const Case Cases[] = {
      {"not a volume", Patched(40, 0), Peim(true), kBase, "no \"_FVH\" signature"},
      {"another file system", Ffs3, Peim(true), kBase, "not a volume of the second firmware file system"},
      {"volume header checksum", Patched(50, Good[50] ^ 1), Peim(true), kBase, "corrupt volume: bad header checksum"},
      {"file header checksum", Patched(72 + 16, Good[72 + 16] ^ 1), Peim(true), kBase, "bad header checksum"},
      {"file data checksum", Patched(72 + 30, 0), Peim(true), kBase, "bad data checksum"},
      {"bytes in the free space", Patched(Good.size() - 1, 0), Peim(true), kBase, "not erased in the free space"},
      {"length", Short, Peim(true), kBase, "FvLength"},
      {"extended header past the end", ExtPastEnd, Peim(true), kBase, "corrupt volume: extended header at 0xFFF0"},
      {"same name", Volume({Peim(false)}, true), Peim(true), kBase, "already holds a file named 1A98E591"},
      {"tampered file", Good, Tampered, kBase, "the firmware file: bad data checksum"},
      {"base off the volume alignment", Good, Peim(true), kBase + 0x80, "not a multiple of the volume's alignment"},
      {"beyond 4 GiB", Good, Peim(true), 0xFFFFE000, "beyond 4 GiB"},
      {"no image", Good, RawFile({0x99, 0, 0, {}}, EFI_FV_FILETYPE_PEIM, 10), kBase, "no TE or PE32 image section"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    try {
      InsertFile(C.Volume, C.File, C.Base);
      ADD_FAILURE() << "inserted";
    } catch (const std::runtime_error& Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Expected), std::string::npos) << Error.what();
      // The command prints a refusal as one line, so the message itself must not contain a line
      // break.
      EXPECT_EQ(std::string(Error.what()).find('\n'), std::string::npos);
    }
  }
}

TEST(FwpackInsert, LowAlignmentVolumeGetsAPreciselyPlacedFile) {
  // A volume that promises 8-byte alignment only: the file's data-alignment
  // attribute is lowered to fit it, and the image still lands aligned.
  Bytes V = Volume({RawFile(kOtherName, EFI_FV_FILETYPE_PEIM, 7)}, false);
  auto* Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(V.data());
  // The alignment is a field of several bits, so it is cleared before the new value is set. The
  // attributes are part of the header checksum, which therefore has to be computed again.
  Header->Attributes = (Header->Attributes & ~EFI_FVB2_ALIGNMENT) | EFI_FVB2_ALIGNMENT_8;
  Header->Checksum = 0;
  Header->Checksum = Checksum16({V.data(), Header->HeaderLength});
  Placement Where;
  // The base is a multiple of 8 but not of 16, which this volume allows. Placement has to go by
  // address: offset 120 in the volume is address kBase + 128.
  const Bytes Out = InsertFile(V, Peim(true), kBase + 8, &Where);
  const VolumeView View = ReadVolume(Out);
  const VolumeFile* Placed = View.Find(kPeimFileGuid);
  ASSERT_NE(Placed, nullptr);
  EXPECT_LE(DataAlignment(Placed->Attributes), 8u);
  EXPECT_EQ(Where.ImageBase % 32, 0u);
}

}  // namespace
}  // namespace fwpack

namespace fwpack {
namespace {

TEST(FwpackPeimFile, RefusesAnImageWithoutAPowerOfTwoSectionAlignment) {
  // The two values fail differently: 0 has no bit set and would pass a plain x & (x - 1) test,
  // while 48 is 32 + 16 and has two.
  for (const UINT32 Alignment : {0u, 48u}) {
    Bytes Image = Pe();
    // SectionAlignment follows ImageBase in the optional header.
    const size_t At = ReadImageLayout(Image).ImageBaseOffset + sizeof(UINT64);
    std::memcpy(Image.data() + At, &Alignment, sizeof(Alignment));
    try {
      BuildPeimFile(kPeimFileGuid, EFI_SECTION_PE32, Image, kPeimUiName);
      ADD_FAILURE() << "packed with alignment " << Alignment;
    } catch (const std::runtime_error& Error) {
      EXPECT_NE(std::string(Error.what()).find("is not a power of two"), std::string::npos) << Error.what();
    }
  }
}

}  // namespace
}  // namespace fwpack
