// An image executing in place from a firmware volume, as a PEI Foundation
// runs a PEIM from flash: the whole volume is mapped read-only at its base,
// nothing is copied or relocated, and the image must have been rebased to
// where its bytes lie.
#ifndef PEIM_EMU_IN_PLACE_IMAGE_H_
#define PEIM_EMU_IN_PLACE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe_loader.h"

namespace peim::emu {

struct InPlaceVolume {
  std::vector<uint8_t> Bytes;  // the whole volume
  uint64_t Base = 0;           // where its first byte is mapped (page-aligned)
  size_t ImageOffset = 0;      // the image's first byte (PE32+ DOS header, TE header) in the volume
};

// The address of the image's RVA 0 in the mapped volume; nullopt with Error
// set when the image was rebased for another place (the volume was built for
// another base), or when its layout in the file is not its layout in memory.
std::optional<uint64_t> InPlaceImageBase(const PeImage& Image, const InPlaceVolume& Volume, std::string& Error);

// The volume's pages, in runs of equal access: executable where a code
// section of the image at ImageBase lies. Rva is the offset in the volume.
std::vector<PeImagePages> InPlacePages(const PeImage& Image, uint64_t ImageBase, const InPlaceVolume& Volume);

}  // namespace peim::emu

#endif  // PEIM_EMU_IN_PLACE_IMAGE_H_
