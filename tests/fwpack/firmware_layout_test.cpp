// The layout model of `fwpack info` on files the tests write by hand: a flash
// image of several volumes (erase polarity 0 and 1) with a descriptor, erased
// padding and the module rebased for where it lies; a volume nested in a
// section; damaged checksums and misplaced images; every kind of input alone.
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
#include "tools/fwpack/firmware_layout.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/peim_file.h"
#include "tools/fwpack/volume_insert.h"

namespace fwpack {
namespace {

constexpr EFI_GUID kOtherName = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
constexpr UINT8 kFileTypeFreeform = 0x02;
constexpr UINT8 kSectionFirmwareVolumeImage = 0x17;

Bytes Pe() {
  std::ifstream In(PEIM_FWPACK_FIXTURE_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

Bytes Peim() { return BuildPeimFile(kPeimFileGuid, EFI_SECTION_TE, ConvertToTe(Pe()), kPeimUiName); }

Bytes OtherFile(size_t Size) {
  const Bytes Sections[] = {BuildSection(EFI_SECTION_RAW, Bytes(Size, 0x5A))};
  return BuildFfsFile(kOtherName, kFileTypeFreeform, Sections, true);
}

Bytes Volume(std::vector<Bytes> Files, bool Polarity, size_t Blocks) {
  VolumeShape Shape;
  Shape.Blocks = Blocks;
  Shape.ErasePolarity = Polarity;
  return BuildFirmwareVolume(Files, Shape);
}

void Append(Bytes& To, const Bytes& From) { To.insert(To.end(), From.begin(), From.end()); }

bool HasProblem(const FirmwareLayout& Layout, const std::string& Text) {
  for (const LayoutProblem& P : Layout.Problems)
    if (P.What.find(Text) != std::string::npos) return true;
  return false;
}

std::string Problems(const FirmwareLayout& Layout) {
  std::string Text;
  for (const LayoutProblem& P : Layout.Problems) Text += P.Where + ": " + P.What + "\n";
  return Text;
}

// The image of the module's file: the TE section of its sections.
const ImageFacts& ModuleImage(const FileFacts& File) {
  for (const SectionFacts& Section : File.Sections)
    if (Section.Image) return *Section.Image;
  throw std::logic_error("no image section");
}

// A flash part of 0x8000 bytes mapped below 4 GiB: a flash descriptor, volume
// A (erase polarity 1, another file), erased padding, volume B (erase
// polarity 0) holding the module rebased for its address.
constexpr size_t kVolumeA = 0x1000;
constexpr size_t kGap = 0x3000;
constexpr size_t kVolumeB = 0x4000;
constexpr size_t kFlashSize = 0x8000;
constexpr UINT64 kFlashBase = kFourGiB - kFlashSize;

Bytes Flash() {
  Bytes Descriptor(kVolumeA, 0xA5);
  const UINT32 Signature = 0x0FF0A55A;
  std::memcpy(Descriptor.data() + 16, &Signature, sizeof(Signature));
  Bytes Out = Descriptor;
  Append(Out, Volume({OtherFile(100)}, true, 2));
  Append(Out, Bytes(kVolumeB - kGap, 0xFF));
  Append(Out, InsertFile(Volume({}, false, 4), Peim(), kFlashBase + kVolumeB));
  return Out;
}

TEST(FwpackLayout, FlashImageOfSeveralVolumesWithTheModuleInPlace) {
  const Bytes Image = Flash();
  ASSERT_EQ(Image.size(), kFlashSize);
  const FirmwareLayout Layout = DescribeFirmware(Image, std::nullopt);
  EXPECT_EQ(Layout.Kind, InputKind::FlashImage);
  EXPECT_EQ(Layout.Source, BaseSource::EndsAt4GiB);
  ASSERT_EQ(Layout.Base, kFlashBase);
  ASSERT_EQ(Layout.Regions.size(), 4u);
  EXPECT_EQ(Layout.Regions[0].What, Region::Kind::FlashDescriptor);
  EXPECT_EQ(Layout.Regions[1].What, Region::Kind::Volume);
  EXPECT_EQ(Layout.Regions[2].What, Region::Kind::Erased);
  EXPECT_EQ(Layout.Regions[2].Offset, kGap);
  EXPECT_EQ(Layout.Regions[3].What, Region::Kind::Volume);
  ASSERT_EQ(Layout.Volumes.size(), 2u);
  EXPECT_TRUE(Layout.Problems.empty()) << Problems(Layout);

  const VolumeFacts& A = Layout.Volumes[0];
  EXPECT_TRUE(A.ErasePolarity);
  ASSERT_EQ(A.Files.size(), 1u);
  EXPECT_EQ(A.Files[0].State, kFileStateValid);
  EXPECT_EQ(A.Files[0].StoredState, 0xF8);
  EXPECT_EQ(A.FreeSpaceErased, Verdict::Pass);

  const VolumeFacts& B = Layout.Volumes[1];
  EXPECT_FALSE(B.ErasePolarity);
  EXPECT_EQ(B.Offset, kVolumeB);
  EXPECT_EQ(B.Base, kFlashBase + kVolumeB);
  EXPECT_EQ(B.BaseAligned, Verdict::Pass);
  ASSERT_EQ(B.Files.size(), 2u);  // the pad file and the module
  EXPECT_EQ(B.Files[0].Type, EFI_FV_FILETYPE_FFS_PAD);
  const FileFacts& Module = B.Files[1];
  EXPECT_TRUE(Module.IsModule);
  EXPECT_EQ(Module.State, kFileStateValid);
  EXPECT_EQ(Module.DataAligned, Verdict::Pass);
  const ImageFacts& Te = ModuleImage(Module);
  EXPECT_EQ(Te.Format, ImageFormat::Te);
  EXPECT_EQ(Te.Rebased, Verdict::Pass);
  EXPECT_EQ(Te.Aligned, Verdict::Pass);
  EXPECT_EQ(Te.Rva0Address, Te.ImageBase);
  EXPECT_EQ(Te.BuiltForBase, kFlashBase);
  EXPECT_GT(Te.Relocations, 0u);

  ASSERT_EQ(Layout.Module.size(), 1u);
  EXPECT_EQ(Layout.Module[0].Offset, Module.Offset);
  EXPECT_TRUE(Layout.Module[0].IsFile);
}

TEST(FwpackLayout, AnotherBaseShowsTheImageNotRebasedAndTheBaseItWasBuiltFor) {
  const UINT64 Wrong = kFlashBase - 0x100000;
  const FirmwareLayout Layout = DescribeFirmware(Flash(), Wrong);
  EXPECT_EQ(Layout.Source, BaseSource::Given);
  const ImageFacts& Te = ModuleImage(Layout.Volumes.at(1).Files.at(1));
  EXPECT_EQ(Te.Rebased, Verdict::Fail);
  EXPECT_EQ(Te.Aligned, Verdict::Pass);  // still 32-byte aligned there
  EXPECT_EQ(Te.BuiltForBase, kFlashBase);
  EXPECT_TRUE(HasProblem(Layout, "not rebased for where it lies")) << Problems(Layout);
  // A base off the volumes' 4 KiB alignment fails that check as well.
  const FirmwareLayout Odd = DescribeFirmware(Flash(), kFlashBase + 0x800);
  EXPECT_EQ(Odd.Volumes.at(1).BaseAligned, Verdict::Fail);
  EXPECT_EQ(ModuleImage(Odd.Volumes.at(1).Files.at(1)).Aligned, Verdict::Pass);
}

TEST(FwpackLayout, AVolumeInASectionIsReadAndTheModuleFoundInIt) {
  const UINT64 Base = 0xFFF00000;
  // The outer volume's file starts at 0x48; an empty raw section, then the
  // volume section, whose data (the inner volume) lands 8-byte aligned.
  constexpr size_t kInner = 0x48 + 24 + 4 + 4;
  Bytes Empty = Volume({}, true, 3);
  auto* Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Empty.data());
  Header->Attributes = (Header->Attributes & ~EFI_FVB2_ALIGNMENT) | EFI_FVB2_ALIGNMENT_8;
  Header->Checksum = 0;
  Header->Checksum = Checksum16({Empty.data(), Header->HeaderLength});
  const Bytes Inner = InsertFile(Empty, Peim(), Base + kInner);
  const Bytes Sections[] = {BuildSection(EFI_SECTION_RAW, {}), BuildSection(kSectionFirmwareVolumeImage, Inner)};
  const Bytes Outer = Volume({BuildFfsFile(kOtherName, 0x0B, Sections, true)}, true, 4);
  const FirmwareLayout Layout = DescribeFirmware(Outer, Base);
  EXPECT_EQ(Layout.Kind, InputKind::Volume);
  EXPECT_TRUE(Layout.Problems.empty()) << Problems(Layout);
  const SectionFacts& Section = Layout.Volumes.at(0).Files.at(0).Sections.at(1);
  ASSERT_EQ(Section.Volumes.size(), 1u);
  EXPECT_EQ(Section.Volumes[0].Offset, kInner);
  const FileFacts& Module = Section.Volumes[0].Files.at(1);
  EXPECT_TRUE(Module.IsModule);
  EXPECT_EQ(ModuleImage(Module).Rebased, Verdict::Pass);
  ASSERT_EQ(Layout.Module.size(), 1u);
  EXPECT_EQ(Layout.Module[0].Offset, Module.Offset);
}

TEST(FwpackLayout, DamageIsReportedAndTheWalkGoesOn) {
  const UINT64 Base = 0xFFF00000;
  const Bytes Good = InsertFile(Volume({OtherFile(64)}, true, 3), Peim(), Base);
  const FirmwareLayout Clean = DescribeFirmware(Good, Base);
  ASSERT_TRUE(Clean.Problems.empty()) << Problems(Clean);
  const FileFacts& Other = Clean.Volumes[0].Files[0];
  const FileFacts& Module = Clean.Volumes[0].Files.at(2);
  const size_t Free = Clean.Volumes[0].FreeOffset;

  struct Case {
    const char* Name;
    size_t Offset;
    const char* Problem;
  };
  const Case Cases[] = {
      {"volume header", offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) + 3, "bad header checksum"},
      {"file header", Other.Offset + offsetof(EFI_FFS_FILE_HEADER, Type), "bad header checksum"},
      {"file data", Module.Offset + Module.Size - 1, "bad data checksum"},
      {"free space", Free + 100, "not erased in the free space"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes Damaged = Good;
    Damaged[C.Offset] ^= 0x01;
    const FirmwareLayout Layout = DescribeFirmware(Damaged, Base);
    EXPECT_TRUE(HasProblem(Layout, C.Problem)) << Problems(Layout);
    EXPECT_EQ(Layout.Problems.size(), 1u) << Problems(Layout);
    // Every file is still listed, the module still found.
    EXPECT_EQ(Layout.Volumes.at(0).Files.size(), 3u);
    EXPECT_EQ(Layout.Module.size(), 1u);
  }
  // A file whose size runs past the volume ends the walk with a problem.
  Bytes Cut = Good;
  StoreSize24(&Cut[Other.Offset + offsetof(EFI_FFS_FILE_HEADER, Size)], 0x100000);
  const FirmwareLayout Layout = DescribeFirmware(Cut, Base);
  EXPECT_TRUE(HasProblem(Layout, "does not fit")) << Problems(Layout);
  EXPECT_EQ(Layout.Volumes.at(0).FreeSpaceErased, Verdict::Unknown);
}

TEST(FwpackLayout, EachKindOfInputAlone) {
  const Bytes Pe32 = Pe();
  const Bytes Te = ConvertToTe(Pe32);
  const Bytes File = Peim();
  const Bytes Empty = Volume({}, false, 1);
  const ImageLayout Headers = ReadImageLayout(Pe32);

  const FirmwareLayout PeLayout = DescribeFirmware(Pe32, std::nullopt);
  EXPECT_EQ(PeLayout.Kind, InputKind::Pe32PlusImage);
  ASSERT_TRUE(PeLayout.Image);
  EXPECT_EQ(PeLayout.Image->ImageBase, Headers.ImageBase);
  EXPECT_EQ(PeLayout.Image->Rebased, Verdict::Unknown);
  EXPECT_EQ(PeLayout.Image->BuiltForBase, Headers.ImageBase);
  EXPECT_EQ(DescribeFirmware(Pe32, Headers.ImageBase).Image->Rebased, Verdict::Pass);

  const FirmwareLayout TeLayout = DescribeFirmware(Te, std::nullopt);
  EXPECT_EQ(TeLayout.Kind, InputKind::TeImage);
  // A TE image's RVA 0 lies StrippedSize - 40 bytes before its first byte.
  EXPECT_EQ(TeLayout.Image->BuiltForBase, Headers.ImageBase + TeLayout.Image->StrippedSize - 40);
  EXPECT_EQ(TeLayout.Image->Sections.size(), Headers.Sections.size());

  const FirmwareLayout FileLayout = DescribeFirmware(File, std::nullopt);
  EXPECT_EQ(FileLayout.Kind, InputKind::FirmwareFile);
  ASSERT_TRUE(FileLayout.File);
  EXPECT_TRUE(FileLayout.File->IsModule);
  ASSERT_EQ(FileLayout.File->Sections.size(), 4u);
  EXPECT_EQ(FileLayout.File->Sections[0].Text, "TRUE END");
  EXPECT_EQ(FileLayout.File->Sections[3].Text, kPeimUiName);
  EXPECT_TRUE(FileLayout.Problems.empty()) << Problems(FileLayout);

  const FirmwareLayout VolumeLayout = DescribeFirmware(Empty, std::nullopt);
  EXPECT_EQ(VolumeLayout.Kind, InputKind::Volume);
  EXPECT_FALSE(VolumeLayout.Base);
  EXPECT_TRUE(VolumeLayout.Module.empty());
  EXPECT_EQ(VolumeLayout.Volumes.at(0).FreeSize, 0x1000u - 0x48u);

  EXPECT_THROW(DescribeFirmware(Bytes(0x1000, 0xFF), std::nullopt), std::runtime_error);
  EXPECT_THROW(DescribeFirmware(Bytes{}, std::nullopt), std::runtime_error);
}

// A large file (its 32-byte header with the 64-bit size) is read in a volume
// of the third file system and named a problem in one of the second.
TEST(FwpackLayout, LargeFilesOfTheThirdFileSystem) {
  constexpr EFI_GUID kFileSystem3 = {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
  constexpr size_t kLargeHeader = 32;
  const Bytes Section = BuildSection(EFI_SECTION_RAW, Bytes(100, 0x5A));
  Bytes File(kLargeHeader, 0);
  File.insert(File.end(), Section.begin(), Section.end());
  auto* Header = reinterpret_cast<EFI_FFS_FILE_HEADER*>(File.data());
  Header->Name = kOtherName;
  Header->Type = kFileTypeFreeform;
  Header->Attributes = FFS_ATTRIB_LARGE_FILE | FFS_ATTRIB_CHECKSUM;
  const UINT64 Size = File.size();
  std::memcpy(File.data() + sizeof(EFI_FFS_FILE_HEADER), &Size, sizeof(Size));
  Header->HeaderChecksum = Checksum8({File.data(), kLargeHeader});
  Header->FileChecksum = Checksum8({File.data() + kLargeHeader, File.size() - kLargeHeader});
  Header->State = static_cast<UINT8>(~kFileStateValid);  // erase polarity 1

  for (const bool Third : {true, false}) {
    SCOPED_TRACE(Third ? "third file system" : "second file system");
    Bytes Image = Volume({}, true, 1);
    auto* Fv = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Image.data());
    if (Third) {
      Fv->FileSystemGuid = kFileSystem3;
      Fv->Checksum = 0;
      Fv->Checksum = Checksum16({Image.data(), Fv->HeaderLength});
    }
    std::copy(File.begin(), File.end(), Image.begin() + 0x48);
    const FirmwareLayout Layout = DescribeFirmware(Image, std::nullopt);
    const FileFacts& Large = Layout.Volumes.at(0).Files.at(0);
    EXPECT_EQ(Large.HeaderSize, kLargeHeader);
    EXPECT_EQ(Large.Size, File.size());
    EXPECT_EQ(Large.HeaderChecksum, Verdict::Pass);
    EXPECT_EQ(Large.DataChecksum, Verdict::Pass);
    ASSERT_EQ(Large.Sections.size(), 1u);
    EXPECT_EQ(Large.Sections[0].Offset, 0x48 + kLargeHeader);
    EXPECT_EQ(HasProblem(Layout, "large-file header"), !Third) << Problems(Layout);
    EXPECT_EQ(Layout.Problems.size(), Third ? 0u : 1u) << Problems(Layout);
  }
}

}  // namespace
}  // namespace fwpack
