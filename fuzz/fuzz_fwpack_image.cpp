// Fuzzes fwpack's handling of the image it is given: the PE32+ check, and for
// an accepted image the firmware file and volume built around it. Input: the
// image file as it stands.
// Checked on every input, against the PE/COFF and PI layouts written out here:
// the image is accepted exactly when it has "MZ", a PE header offset at 0x3C
// whose "PE\0\0", machine 0x8664 and optional-header magic 0x20B lie inside
// the file; for an accepted image, the file is a PEIM (type 0x06) of the
// module's name with valid header and data checksums, state 0x07 and its size
// in the 24-bit field, holding exactly the depex section TRUE END, a raw pad
// section when the image's alignment asks for one, the PE32 section with the
// image's bytes and the UI section "NvmeRecoveryPei", each
// 4-byte aligned with zero padding; the volume ("_FVH", its length, a header
// that sums to zero) holds that file at its header's end with the state bits
// inverted for erase polarity 1, and 0xFF after it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/pe_image.h"
#include "tools/fwpack/peim_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// PE/COFF.
constexpr size_t kPeOffsetField = 0x3C;
constexpr size_t kMachineAt = 4;
constexpr size_t kMagicAt = 24;
constexpr uint16_t kMz = 0x5A4D;
constexpr uint32_t kPe = 0x00004550;
constexpr uint16_t kAmd64 = 0x8664;
constexpr uint16_t kPe32Plus = 0x20B;

// PI firmware file and sections.
constexpr size_t kFileHeader = 24;
constexpr size_t kFileChecksumAt = 17;
constexpr size_t kTypeAt = 18;
constexpr size_t kAttributesAt = 19;
constexpr size_t kSizeAt = 20;
constexpr size_t kStateAt = 23;
constexpr uint8_t kPeimType = 0x06;
constexpr uint8_t kChecksumAttribute = 0x40;
constexpr uint8_t kDataAlignmentBits = 0x38;
constexpr uint8_t kStateValid = 0x07;
constexpr size_t kSectionHeader = 4;
constexpr size_t kSectionAlignment = 4;
constexpr uint8_t kDepexSection = 0x1B;
constexpr uint8_t kPe32Section = 0x10;
constexpr uint8_t kRawSection = 0x19;
constexpr uint8_t kUiSection = 0x15;
constexpr uint8_t kDepexTrueEnd[] = {0x06, 0x08};
const std::string kUiName = "NvmeRecoveryPei";
// 1A98E591-BF73-40FD-8856-D6E950A8411A, in memory order.
constexpr uint8_t kFileName[] = {0x91, 0xE5, 0x98, 0x1A, 0x73, 0xBF, 0xFD, 0x40,
                                 0x88, 0x56, 0xD6, 0xE9, 0x50, 0xA8, 0x41, 0x1A};

// PI firmware volume.
constexpr size_t kFvLengthAt = 32;
constexpr size_t kFvSignatureAt = 40;
constexpr size_t kFvHeaderLengthAt = 48;
constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
constexpr size_t kFileAlignment = 8;

uint64_t Load(std::span<const uint8_t> B, size_t At, size_t Width) {
  uint64_t V = 0;
  for (size_t I = Width; I-- > 0;) V = V << 8 | B[At + I];
  return V;
}

bool Fits(std::span<const uint8_t> B, uint64_t At, size_t Width) { return At <= B.size() && B.size() - At >= Width; }

bool IsPe32PlusX64(std::span<const uint8_t> Image) {
  if (!Fits(Image, kPeOffsetField, 4) || Load(Image, 0, 2) != kMz) return false;
  const uint64_t Pe = Load(Image, kPeOffsetField, 4);
  if (!Fits(Image, Pe, kMagicAt + 2)) return false;
  return Load(Image, Pe, 4) == kPe && Load(Image, Pe + kMachineAt, 2) == kAmd64 &&
         Load(Image, Pe + kMagicAt, 2) == kPe32Plus;
}

uint8_t Sum8(std::span<const uint8_t> B) {
  uint8_t Sum = 0;
  for (uint8_t Byte : B) Sum = static_cast<uint8_t>(Sum + Byte);
  return Sum;
}

// Walks one section at At: its type and data; At moves past it and its padding.
std::span<const uint8_t> Section(std::span<const uint8_t> File, size_t& At, uint8_t Type) {
  FUZZ_REQUIRE(Fits(File, At, kSectionHeader));
  const size_t Size = Load(File, At, 3);
  FUZZ_REQUIRE(File[At + 3] == Type && Size >= kSectionHeader && Fits(File, At, Size));
  const auto Data = File.subspan(At + kSectionHeader, Size - kSectionHeader);
  At += Size;
  while (At % kSectionAlignment != 0 && At < File.size()) FUZZ_REQUIRE(File[At++] == 0);
  return Data;
}

void CheckFile(std::span<const uint8_t> File, std::span<const uint8_t> Image) {
  FUZZ_REQUIRE(File.size() >= kFileHeader);
  FUZZ_REQUIRE(std::memcmp(File.data(), kFileName, sizeof(kFileName)) == 0);
  FUZZ_REQUIRE(File[kTypeAt] == kPeimType && (File[kAttributesAt] & ~kDataAlignmentBits) == kChecksumAttribute);
  FUZZ_REQUIRE(File[kStateAt] == kStateValid);
  FUZZ_REQUIRE(Load(File, kSizeAt, 3) == File.size());
  // The header sums to zero with the file checksum and the state taken as zero.
  const uint8_t Header = Sum8(File.first(kFileHeader));
  FUZZ_REQUIRE(static_cast<uint8_t>(Header - File[kFileChecksumAt] - File[kStateAt]) == 0);
  FUZZ_REQUIRE(static_cast<uint8_t>(Sum8(File.subspan(kFileHeader)) + File[kFileChecksumAt]) == 0);

  size_t At = kFileHeader;
  const auto Depex = Section(File, At, kDepexSection);
  FUZZ_REQUIRE(Depex.size() == sizeof(kDepexTrueEnd) && std::memcmp(Depex.data(), kDepexTrueEnd, Depex.size()) == 0);
  if (Fits(File, At, kSectionHeader) && File[At + 3] == kRawSection) Section(File, At, kRawSection);
  const auto Pe32 = Section(File, At, kPe32Section);
  FUZZ_REQUIRE(Pe32.size() == Image.size() && std::equal(Pe32.begin(), Pe32.end(), Image.begin()));
  const auto Ui = Section(File, At, kUiSection);
  FUZZ_REQUIRE(Ui.size() == 2 * (kUiName.size() + 1));
  for (size_t I = 0; I <= kUiName.size(); ++I) {
    const char Expected = I < kUiName.size() ? kUiName[I] : '\0';
    FUZZ_REQUIRE(Ui[2 * I] == static_cast<uint8_t>(Expected) && Ui[2 * I + 1] == 0);
  }
  FUZZ_REQUIRE(At == File.size());
}

void CheckVolume(std::span<const uint8_t> Volume, std::span<const uint8_t> File) {
  FUZZ_REQUIRE(Fits(Volume, kFvHeaderLengthAt, 2));
  FUZZ_REQUIRE(Load(Volume, kFvSignatureAt, 4) == kFvSignature);
  FUZZ_REQUIRE(Load(Volume, kFvLengthAt, 8) == Volume.size());
  const size_t HeaderLength = Load(Volume, kFvHeaderLengthAt, 2);
  FUZZ_REQUIRE(HeaderLength % 2 == 0 && HeaderLength % kFileAlignment == 0 && Fits(Volume, HeaderLength, File.size()));
  uint16_t Sum = 0;
  for (size_t I = 0; I < HeaderLength; I += 2) Sum = static_cast<uint16_t>(Sum + Load(Volume, I, 2));
  FUZZ_REQUIRE(Sum == 0);
  const auto Stored = Volume.subspan(HeaderLength, File.size());
  FUZZ_REQUIRE(std::equal(Stored.begin(), Stored.begin() + kStateAt, File.begin()));
  FUZZ_REQUIRE(Stored[kStateAt] == static_cast<uint8_t>(~File[kStateAt]));
  FUZZ_REQUIRE(std::equal(Stored.begin() + kStateAt + 1, Stored.end(), File.begin() + kStateAt + 1));
  const auto After = Volume.subspan(HeaderLength + File.size());
  FUZZ_REQUIRE(std::all_of(After.begin(), After.end(), [](uint8_t B) { return B == 0xFF; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The image in an allocation of exactly its size, so that a read past its
  // end is seen by AddressSanitizer.
  const Bytes Image(Data, Data + Size);
  const bool Accepted = fwpack::IsX64Pe32PlusImage(Image);
  FUZZ_REQUIRE(Accepted == IsPe32PlusX64(Image));
  if (!Accepted) return 0;
  Bytes File;
  try {
    File = fwpack::BuildPeimFile(fwpack::kPeimFileGuid, fwpack::EFI_SECTION_PE32, Image, fwpack::kPeimUiName);
  } catch (const std::runtime_error& Error) {
    // Headers the packer cannot lay out (sections, alignment) are refused in one line.
    FUZZ_REQUIRE(std::string(Error.what()).find('\n') == std::string::npos);
    return 0;
  }
  CheckFile(File, Image);
  const Bytes Files[] = {File};
  CheckVolume(fwpack::BuildFirmwareVolume(Files), File);
  return 0;
}
