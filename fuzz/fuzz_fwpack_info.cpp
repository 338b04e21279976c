// Fuzzes fwpack info's reader of any firmware file: the layout model of an
// image, firmware file, volume or flash image of hostile bytes. Input: the
// first byte chooses a base (none, the flash's end at 4 GiB, or a fixed one),
// the rest is the file.
// Checked on every input: the reader refuses only with std::runtime_error,
// when no firmware structure is found; every region, volume, file, section and
// image it lists lies inside the input and inside what holds it; regions tile
// the input in order; a check that failed is listed among the problems; the
// text and JSON renderings are produced, the JSON with its schema version and
// no number that a JSON reader could round.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/fwpack/firmware_layout.h"
#include "tools/fwpack/firmware_layout_json.h"
#include "tools/fwpack/firmware_layout_text.h"

namespace {

using fwpack::FileFacts;
using fwpack::ImageFacts;
using fwpack::SectionFacts;
using fwpack::Verdict;
using fwpack::VolumeFacts;

constexpr uint64_t kFixedBase = 0xFFF00000;
constexpr uint64_t kExactLimit = uint64_t{1} << 53;

// [Offset, Offset + Size) inside [Start, End).
bool Inside(size_t Offset, size_t Size, size_t Start, size_t End) {
  return Offset >= Start && Offset <= End && Size <= End - Offset;
}

void CheckImage(const ImageFacts& Image, size_t Start, size_t End) {
  FUZZ_REQUIRE(Inside(Image.Offset, Image.Size, Start, End));
}

void CheckVolume(const VolumeFacts& Volume, size_t Start, size_t End, bool& Failed);

void CheckSections(const std::vector<SectionFacts>& Sections, size_t Start, size_t End, bool& Failed) {
  for (const SectionFacts& Section : Sections) {
    FUZZ_REQUIRE(Inside(Section.Offset, Section.Size, Start, End));
    FUZZ_REQUIRE(Section.HeaderSize <= Section.Size);
    const size_t SectionEnd = Section.Offset + Section.Size;
    if (Section.Image) CheckImage(*Section.Image, Section.Offset, SectionEnd);
    for (const VolumeFacts& Volume : Section.Volumes) CheckVolume(Volume, Section.Offset, SectionEnd, Failed);
    CheckSections(Section.Children, Section.Offset, SectionEnd, Failed);
    if (Section.Image) {
      Failed = Failed || Section.Image->Aligned == Verdict::Fail || Section.Image->Rebased == Verdict::Fail;
    }
  }
}

void CheckFile(const FileFacts& File, size_t Start, size_t End, bool& Failed) {
  FUZZ_REQUIRE(Inside(File.Offset, File.Size, Start, End));
  Failed = Failed || File.HeaderChecksum == Verdict::Fail || File.DataChecksum == Verdict::Fail ||
           File.DataAligned == Verdict::Fail;
  CheckSections(File.Sections, File.Offset, File.Offset + File.Size, Failed);
}

void CheckVolume(const VolumeFacts& Volume, size_t Start, size_t End, bool& Failed) {
  FUZZ_REQUIRE(Inside(Volume.Offset, Volume.Size, Start, End));
  const size_t VolumeEnd = Volume.Offset + Volume.Size;
  FUZZ_REQUIRE(Inside(Volume.FreeOffset, Volume.FreeSize, Volume.Offset, VolumeEnd));
  Failed = Failed || Volume.HeaderChecksum == Verdict::Fail || Volume.BlockMapCovers == Verdict::Fail ||
           Volume.BaseAligned == Verdict::Fail || Volume.FreeSpaceErased == Verdict::Fail;
  for (const FileFacts& File : Volume.Files) CheckFile(File, Volume.Offset, VolumeEnd, Failed);
}

void CheckNumbers(const nlohmann::ordered_json& Value) {
  if (Value.is_number_unsigned()) FUZZ_REQUIRE(Value.get<uint64_t>() < kExactLimit);
  if (Value.is_number_integer() && !Value.is_number_unsigned()) FUZZ_REQUIRE(Value.get<int64_t>() >= 0);
  FUZZ_REQUIRE(!Value.is_number_float());
  if (Value.is_structured())
    for (const auto& Item : Value) CheckNumbers(Item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  std::optional<uint64_t> Base;
  if (Data[0] % 3 == 1) Base = kFixedBase;
  if (Data[0] % 3 == 2) Base = 0x100000000ULL - (Size - 1);
  const std::span<const uint8_t> Input(Data + 1, Size - 1);
  fwpack::FirmwareLayout Layout;
  try {
    Layout = fwpack::DescribeFirmware(Input, Base);
  } catch (const std::runtime_error&) {
    return 0;
  }
  bool Failed = false;
  size_t Next = 0;
  for (const fwpack::Region& Region : Layout.Regions) {
    FUZZ_REQUIRE(Region.Offset == Next && Region.Size != 0);
    Next = Region.Offset + Region.Size;
  }
  FUZZ_REQUIRE(Layout.Regions.empty() || Next == Input.size());
  for (const VolumeFacts& Volume : Layout.Volumes) CheckVolume(Volume, 0, Input.size(), Failed);
  if (Layout.File) CheckFile(*Layout.File, 0, Input.size(), Failed);
  if (Layout.Image) {
    CheckImage(*Layout.Image, 0, Input.size());
    Failed = Failed || Layout.Image->Aligned == Verdict::Fail || Layout.Image->Rebased == Verdict::Fail;
  }
  for (const fwpack::ModuleFinding& Found : Layout.Module) FUZZ_REQUIRE(Found.Offset + 16 <= Input.size());
  FUZZ_REQUIRE(!Failed || !Layout.Problems.empty());
  FUZZ_REQUIRE(!fwpack::RenderLayoutText(Layout).empty());
  const nlohmann::ordered_json Json = fwpack::RenderLayoutJson(Layout);
  FUZZ_REQUIRE(Json["schema_version"] == fwpack::kInfoSchemaVersion);
  CheckNumbers(Json);
  return 0;
}
