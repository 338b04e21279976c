// fwpack insert on any volume: the input is the volume, the file placed is a
// small PEIM with a TE image of one DIR64 relocation. Either the volume is
// refused with a one-line VolumeError or std::runtime_error, or the output is
// a volume of the same size that reads back, holds the file rebased for its
// place, and keeps every byte before the old free space.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "emu/te_format.h"
#include "fuzz/fuzz_check.h"
#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/volume_insert.h"
#include "tools/fwpack/volume_reader.h"

namespace {

using peim::emu::PeBaseRelocationBlock;
using peim::emu::PeSectionHeader;
using peim::emu::TeHeader;

constexpr uint64_t kVolumeBase = 0xFF000000;
constexpr EFI_GUID kFileName = {0x5EEDF11E, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
// The TE image: headers stripped to 0x40 bytes; .text at RVA 0xA0 (its first
// qword an absolute address), .reloc at RVA 0xC0; section alignment 32.
constexpr uint16_t kStrippedSize = 0x40;
constexpr uint32_t kTextRva = 0xA0;
constexpr uint32_t kRelocRva = 0xC0;
constexpr uint32_t kSectionBytes = 0x20;
constexpr uint64_t kLinkedBase = 0x10000000;

fwpack::Bytes TeImage() {
  const size_t Shift = kStrippedSize - peim::emu::kTeHeaderSize;
  fwpack::Bytes Image(kRelocRva + kSectionBytes - Shift, 0);
  TeHeader Te{};
  Te.Signature = peim::emu::kTeSignature;
  Te.Machine = peim::emu::kMachineAmd64;
  Te.NumberOfSections = 2;
  Te.Subsystem = 11;
  Te.StrippedSize = kStrippedSize;
  Te.AddressOfEntryPoint = kTextRva + sizeof(uint64_t);
  Te.BaseOfCode = kTextRva;
  Te.ImageBase = kLinkedBase;
  Te.DataDirectory[peim::emu::kTeDirectoryBaseRelocation] = {kRelocRva, 12};
  std::memcpy(Image.data(), &Te, sizeof(Te));
  const PeSectionHeader Sections[] = {
      {{'.', 't', 'e', 'x', 't'},
       kSectionBytes,
       kTextRva,
       kSectionBytes,
       kTextRva,
       0,
       0,
       0,
       0,
       peim::emu::kSectionContainsCode | peim::emu::kSectionMemExecute | peim::emu::kSectionMemRead},
      {{'.', 'r', 'e', 'l', 'o', 'c'},
       12,
       kRelocRva,
       kSectionBytes,
       kRelocRva,
       0,
       0,
       0,
       0,
       peim::emu::kSectionInitializedData | peim::emu::kSectionMemRead}};
  std::memcpy(Image.data() + sizeof(Te), Sections, sizeof(Sections));
  const uint64_t Address = kLinkedBase + kTextRva;
  std::memcpy(Image.data() + kTextRva - Shift, &Address, sizeof(Address));
  const PeBaseRelocationBlock Block = {0, 12};
  const uint16_t Entries[] = {
      static_cast<uint16_t>(peim::emu::kRelBasedDir64 << peim::emu::kRelocationTypeShift | kTextRva), 0};
  std::memcpy(Image.data() + kRelocRva - Shift, &Block, sizeof(Block));
  std::memcpy(Image.data() + kRelocRva - Shift + sizeof(Block), Entries, sizeof(Entries));
  return Image;
}

const fwpack::Bytes& PeimFile() {
  static const fwpack::Bytes File = fwpack::BuildPeimFile(kFileName, fwpack::EFI_SECTION_TE, TeImage(), "Fuzz");
  return File;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::span<const uint8_t> In(Data, Size);
  fwpack::Bytes Out;
  fwpack::Placement Where;
  try {
    Out = fwpack::InsertFile(In, PeimFile(), kVolumeBase, &Where);
  } catch (const std::runtime_error& Error) {
    FUZZ_REQUIRE(std::string(Error.what()).find('\n') == std::string::npos);
    return 0;
  }
  FUZZ_REQUIRE(Out.size() == In.size());
  const fwpack::VolumeView Before = fwpack::ReadVolume(In);
  const fwpack::VolumeView After = fwpack::ReadVolume(Out);
  FUZZ_REQUIRE(std::memcmp(Out.data(), In.data(), Before.FreeStart) == 0);
  const fwpack::VolumeFile* Placed = After.Find(kFileName);
  FUZZ_REQUIRE(Placed != nullptr && Placed->Offset == Where.FileOffset && Placed->Size == PeimFile().size());
  FUZZ_REQUIRE(Where.ImageBase % 32 == 0);
  // The relocated qword holds the address of .text where the image now lies.
  const auto Sections =
      fwpack::ReadSections(std::span<const uint8_t>(Out).subspan(Placed->Offset, Placed->Size), "file");
  const auto Image = fwpack::FindImageSection(Sections);
  FUZZ_REQUIRE(Image.has_value());
  const size_t TextAt = Placed->Offset + Image->Offset + sizeof(fwpack::EFI_COMMON_SECTION_HEADER) + kTextRva -
                        (kStrippedSize - peim::emu::kTeHeaderSize);
  uint64_t Address = 0;
  std::memcpy(&Address, Out.data() + TextAt, sizeof(Address));
  FUZZ_REQUIRE(Address == Where.ImageBase + kTextRva);
  FUZZ_REQUIRE(kVolumeBase + TextAt == Address);
  return 0;
}
