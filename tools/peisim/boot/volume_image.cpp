/*
 * Turns a firmware volume file and the text of its base address into an ImageRunner that executes
 * the module's image in place. The base is parsed before the file is read, then the module's file
 * is looked up by GUID and its image section located. The runner receives both a copy of the image
 * and the whole volume, and volume parser errors leave as InputError.
 */
#include "tools/peisim/boot/volume_image.h"

#include "tools/cli/address_text.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/peim_file.h"
#include "tools/fwpack/volume_reader.h"
#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"

namespace peim::peisim {

namespace {

// Largest volume read: a whole flash part.
constexpr size_t kMaxVolumeFileSize = 64 * 1024 * 1024;

}  // namespace

uint64_t ParseVolumeBase(const std::string& Text) {
  const std::optional<uint64_t> Value = cli::ParseAddress(Text);
  if (!Value) throw InputError("--fv-base " + Text + ": not an address (decimal or 0x hexadecimal)");
  return *Value;
}

std::unique_ptr<ImageRunner> OpenVolumeImage(const std::string& Path, const std::string& Base,
                                             const std::string& MapPath) {
  emu::InPlaceVolume Volume;
  Volume.Base = ParseVolumeBase(Base);
  Volume.Bytes = ReadInputBytes(Path, kMaxVolumeFileSize, "a firmware volume");
  std::vector<uint8_t> ImageBytes;
  try {
    const fwpack::VolumeView View = fwpack::ReadVolume(Volume.Bytes);
    const fwpack::VolumeFile* File = View.Find(fwpack::kPeimFileGuid);
    if (File == nullptr)
      throw InputError("--fv " + Path + ": the volume holds no file of the module (" + fwpack::kPeimUiName + ")");
    // Offsets of the sections found below count from the start of this slice, not from the start
    // of the volume.
    const auto Bytes = std::span<const uint8_t>(Volume.Bytes).subspan(File->Offset, File->Size);
    const auto Image = fwpack::FindImageSection(fwpack::ReadSections(Bytes, "the module's file"));
    if (!Image) throw InputError("--fv " + Path + ": the module's file has no TE or PE32 image section");
    // The image starts right after the section header. With the file at 0x1000 and its section at
    // 0x20, the 4-byte header gives Data 0x24 and ImageOffset 0x1024.
    const size_t Data = Image->Offset + sizeof(fwpack::EFI_COMMON_SECTION_HEADER);
    Volume.ImageOffset = File->Offset + Data;
    ImageBytes.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(Data),
                      Bytes.begin() + static_cast<std::ptrdiff_t>(Image->Offset + Image->Size));
  } catch (const fwpack::VolumeError& Error) {
    throw InputError("--fv " + Path + ": " + Error.what());
  }
  return std::make_unique<ImageRunner>(Path, std::move(ImageBytes), std::move(Volume), MapPath);
}

}  // namespace peim::peisim
