// PE32+ recognition.
#include "tools/fwpack/pe_image.h"

namespace fwpack {

namespace {

// Little-endian; the caller makes sure that At + 1 is inside Image.
UINT16 Load16(std::span<const UINT8> Image, size_t At) { return static_cast<UINT16>(Image[At] | (Image[At + 1] << 8)); }

UINT32 Load32(std::span<const UINT8> Image, size_t At) {
  return static_cast<UINT32>(Load16(Image, At)) | (static_cast<UINT32>(Load16(Image, At + 2)) << 16);
}

}  // namespace

bool IsX64Pe32PlusImage(std::span<const UINT8> Image) {
  if (Image.size() < kDosNewHeaderOffsetField + 4 || Load16(Image, 0) != kDosMagic) return false;
  const size_t Pe = Load32(Image, kDosNewHeaderOffsetField);
  // Pe comes from the image and may be any 32-bit value. Testing it against the size first keeps
  // the subtraction from wrapping, and the two bytes of the optional-header magic are the farthest
  // ones read below.
  if (Pe > Image.size() || Image.size() - Pe < kPeOptionalMagicOffset + 2) return false;
  return Load32(Image, Pe) == kPeSignature && Load16(Image, Pe + kPeMachineOffset) == kMachineX64 &&
         Load16(Image, Pe + kPeOptionalMagicOffset) == kPe32PlusMagic;
}

}  // namespace fwpack
