// `fwpack info FILE --html OUT`: the layout model drawn. Each volume is a bar
// of its bytes to scale (header, every file, pad files included, alignment
// padding, free space), this module's file a bar of its sections, and every
// piece is listed with its offset, size and flash address.
#ifndef PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_HTML_H_
#define PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_HTML_H_

#include <string>

#include "tools/fwpack/firmware_layout.h"

namespace fwpack {

// One self-contained page; Input names the file read.
std::string RenderLayoutHtml(const FirmwareLayout& Layout, const std::string& Input);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_HTML_H_
