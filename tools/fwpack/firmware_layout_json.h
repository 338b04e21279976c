// The JSON rendering of a firmware file's layout (`fwpack info --json`), the
// document that docs/schemas/fwpack-info.schema.json describes. Offsets and
// sizes are numbers (they fit 2^53); addresses, attributes and other values of
// up to 64 bits are "0x..." strings, exactly as jq then reads them.
#ifndef PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_JSON_H_
#define PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_JSON_H_

#include <nlohmann/json.hpp>

#include "tools/fwpack/firmware_layout.h"

namespace fwpack {

// The version of the document's layout: raised when a field changes meaning
// or goes away (new fields keep it).
constexpr int kInfoSchemaVersion = 1;

nlohmann::ordered_json RenderLayoutJson(const FirmwareLayout& Layout);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_FIRMWARE_LAYOUT_JSON_H_
