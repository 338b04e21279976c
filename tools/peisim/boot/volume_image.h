// "peisim boot --fv FILE --fv-base ADDRESS": the module's firmware file is
// found in the volume by its name, the whole volume is mapped read-only at
// ADDRESS, and the image (TE or PE32) runs on the emulated CPU where it lies,
// without any relocation, as a PEI Foundation runs a PEIM from flash.
#ifndef PEIM_TOOLS_PEISIM_VOLUME_IMAGE_H_
#define PEIM_TOOLS_PEISIM_VOLUME_IMAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "tools/peisim/boot/image_runner.h"

namespace peim::peisim {

// Throws InputError when the volume cannot be read, holds no module file with
// an image section, or was built for another base than Base.
// MapPath: the link map to read (empty: looked for beside the volume).
std::unique_ptr<ImageRunner> OpenVolumeImage(const std::string& Path, const std::string& Base,
                                             const std::string& MapPath = "");

// The --fv-base text as an address (decimal or 0x hexadecimal).
uint64_t ParseVolumeBase(const std::string& Text);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_VOLUME_IMAGE_H_
