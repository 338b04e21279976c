// Insertion of a firmware file into a volume's free space.
#include "tools/fwpack/volume_insert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "emu/image_rules.h"
#include "sim/sim_text.h"
#include "tools/fwpack/checksum.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/numbers.h"
#include "tools/fwpack/volume_reader.h"

namespace fwpack {

namespace {

constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
// The name pad files usually carry.
constexpr EFI_GUID kPadFileName = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

bool Aligned(UINT64 Value, UINT64 Alignment) { return Value % Alignment == 0; }

// A pad file of Size bytes (header and erased body) as stored in the volume.
Bytes PadFile(size_t Size, bool ErasePolarity) {
  // Size must be at least that of a file header, which is copied over the first bytes; the search
  // in InsertFile accepts no smaller gap.
  Bytes Pad(Size, ErasedByte(ErasePolarity));
  EFI_FFS_FILE_HEADER Header = {};
  Header.Name = kPadFileName;
  Header.Type = EFI_FV_FILETYPE_FFS_PAD;
  StoreSize24(Header.Size, Size);
  // Computed while FileChecksum and State are still zero, because the reader's header check counts
  // both as zero.
  Header.HeaderChecksum = Checksum8({reinterpret_cast<const UINT8*>(&Header), sizeof(Header)});
  Header.FileChecksum = FFS_FIXED_CHECKSUM;
  Header.State = StoredState(kFileStateValid, ErasePolarity);
  std::memcpy(Pad.data(), &Header, sizeof(Header));
  return Pad;
}

}  // namespace

// Works in three stages: read and check both inputs, search for an offset that suits the file and
// its image, then patch copies of the volume and the file. Where is written only on success.
Bytes InsertFile(std::span<const UINT8> Volume, std::span<const UINT8> File, UINT64 FvBase, Placement* Where) {
  const VolumeView View = ReadVolume(Volume);
  const std::vector<FileSection> Sections = ReadFfsFile(File, "the firmware file");
  EFI_FFS_FILE_HEADER Header;
  std::memcpy(&Header, File.data(), sizeof(Header));
  // Find passes over deleted and pad files, so a deleted file of the same name does not block the
  // insertion.
  if (View.Find(Header.Name) != nullptr)
    throw VolumeError("the volume already holds a file named " + peim::sim::FormatGuid(Header.Name));
  const std::optional<FileSection> Image = FindImageSection(Sections);
  if (!Image) throw VolumeError("the firmware file has no TE or PE32 image section");
  // ReadSections has refused sections smaller than their header, so this size cannot wrap.
  const std::span<const UINT8> ImageBytes =
      File.subspan(Image->Offset + kSectionHeaderSize, Image->Size - kSectionHeaderSize);
  // The emulator's own rules: the packer places only an image that runs.
  if (std::string Refusal; !peim::emu::CheckModuleImage(ImageBytes, Refusal))
    throw std::runtime_error("the firmware file's image: " + Refusal);
  const ImageLayout Layout = ReadImageLayout(ImageBytes);

  // With the base on this boundary, an offset aligned within the volume is equally aligned in
  // memory.
  if (!Aligned(FvBase, std::max<UINT64>(View.Alignment, kFileAlignment)))
    throw std::runtime_error("volume base " + Hex(FvBase) + " is not a multiple of the volume's alignment " +
                             Hex(View.Alignment));
  // A file may not ask for more alignment than its volume has: above it, the
  // file's attribute is lowered and the file is placed precisely instead.
  UINT8 Attributes = Header.Attributes;
  // Each step takes one unit off the alignment field within the attributes and leaves the other
  // bits alone.
  while (fwpack::DataAlignment(Attributes) > View.Alignment)
    Attributes = static_cast<UINT8>(Attributes - (1u << kDataAlignmentShift));
  // The call is qualified because the new variable already hides the function's name in its own
  // initializer.
  const UINT64 DataAlignment = fwpack::DataAlignment(Attributes);
  // Compared by subtraction so that no sum can wrap. A volume ending exactly at 4 GiB passes: base
  // 0xFFF00000 with size 0x100000 leaves a difference of 0x100000, which is not exceeded.
  if (FvBase >= kFourGiB || View.Size > kFourGiB - FvBase)
    throw std::runtime_error("a volume at " + Hex(FvBase) + " would reach beyond 4 GiB");

  // The image's RVA 0 relative to the file header.
  const INT64 Rva0InFile = static_cast<INT64>(Image->Offset + kSectionHeaderSize) - Layout.FileStartRva();
  // Rva0InFile may be negative; converted to unsigned it still adds up correctly modulo 2^64. With
  // FvBase 0xFF000000, At 0x1000 and Rva0InFile -0x200, Rva0 is 0xFF000E00.
  const auto Fits = [&](size_t At) {
    const UINT64 Rva0 = FvBase + At + static_cast<UINT64>(Rva0InFile);
    return Aligned(FvBase + At + kFileHeaderSize, DataAlignment) && Aligned(Rva0, Layout.SectionAlignment);
  };
  const size_t Free = AlignUp(View.FreeStart, kFileAlignment);
  // For power-of-two alignments the fitting offsets repeat at the larger of the two, so this range
  // holds a fit beyond the smallest pad file if there is one at all.
  const size_t Search = 2 * std::max<size_t>(DataAlignment, Layout.SectionAlignment) + kFileHeaderSize;
  size_t At = Free;
  // A gap must be zero or have room for a pad file's header: 16 bytes, for instance, could not
  // hold the 24-byte header, so the search goes on to the next fit.
  while (!(Fits(At) && (At == Free || At - Free >= kFileHeaderSize))) {
    At += kFileAlignment;
    if (At - Free > Search) throw std::runtime_error("the file's image cannot be placed on its section alignment");
  }
  // At is compared first because the search may have run past the volume's end, where the
  // subtraction would wrap.
  if (At > View.Size || File.size() > View.Size - At)
    throw VolumeError("the volume is full: the file needs " + std::to_string(At - View.FreeStart + File.size()) +
                      " bytes there (pad file included), " + std::to_string(View.Size - View.FreeStart) + " are free");

  // A TE image's RVA 0 lies before its file bytes (the stripped headers): a
  // volume mapped too low would put it below address 0.
  if (Rva0InFile < 0 && FvBase + At < static_cast<UINT64>(-Rva0InFile))
    throw std::runtime_error("a volume at " + Hex(FvBase) + " puts the image's address 0 below address 0 (" +
                             Hex(static_cast<UINT64>(-Rva0InFile) - At - FvBase) + " bytes): map the volume higher");
  Bytes Out(Volume.begin(), Volume.end());
  if (At != Free) {
    const Bytes Pad = PadFile(At - Free, View.ErasePolarity);
    std::copy(Pad.begin(), Pad.end(), Out.begin() + static_cast<std::ptrdiff_t>(Free));
  }
  // The order from here on matters: rebasing changes the file's data, so it has to precede the
  // data checksum.
  Bytes Placed(File.begin(), File.end());
  const UINT64 ImageBase = FvBase + At + static_cast<UINT64>(Rva0InFile);
  const size_t Relocations =
      RebaseImage(std::span<UINT8>(Placed).subspan(Image->Offset + kSectionHeaderSize, ImageBytes.size()), ImageBase);
  auto* Stored = reinterpret_cast<EFI_FFS_FILE_HEADER*>(Placed.data());
  // The header checksum covers the attributes but counts FileChecksum and State as zero, so all
  // three fields are cleared before the sum and the last two are filled in afterwards. With
  // unchanged attributes the old header checksum still holds.
  if (Stored->Attributes != Attributes) {
    Stored->Attributes = Attributes;
    Stored->HeaderChecksum = 0;
    Stored->FileChecksum = 0;
    Stored->State = 0;
    Stored->HeaderChecksum = Checksum8({Placed.data(), kFileHeaderSize});
  }
  // Recomputed even when the attributes stay the same, since relocation may have altered bytes
  // that the incoming checksum covered.
  Stored->FileChecksum = (Stored->Attributes & FFS_ATTRIB_CHECKSUM) != 0
                             ? Checksum8({Placed.data() + kFileHeaderSize, Placed.size() - kFileHeaderSize})
                             : FFS_FIXED_CHECKSUM;
  Stored->State = StoredState(kFileStateValid, View.ErasePolarity);
  std::copy(Placed.begin(), Placed.end(), Out.begin() + static_cast<std::ptrdiff_t>(At));
  if (Where != nullptr) *Where = {At, At - Free, ImageBase, Relocations};
  return Out;
}

}  // namespace fwpack
