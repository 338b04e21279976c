// The text rendering of a firmware file's layout (`fwpack info`): one line per
// region, volume, file, section and image, indented by nesting, each with its
// offset and the verdicts of its checks, then every problem in one line.
#ifndef PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_TEXT_H_
#define PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_TEXT_H_

#include <string>

#include "tools/fwpack/firmware_layout.h"

namespace fwpack {

std::string RenderLayoutText(const FirmwareLayout& Layout);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_TEXT_H_
