// A model of the boot-trace recorder written from its documented behaviour:
// the marker search, the bracketed-GUID record for well-formed GUIDs, and the
// effect of one entry message on the extended CMOS bank. The fuzz targets
// compare the module against it.
#ifndef PEIM_FUZZ_TRACE_MODEL_H_
#define PEIM_FUZZ_TRACE_MODEL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace peim::fuzz {

constexpr size_t kModelBankSize = 256;
using ModelBank = std::array<uint8_t, kModelBankSize>;
using ModelRecord = std::array<uint8_t, 5>;

inline constexpr std::string_view kModelEntryMarker = ".ENTRY(";
inline constexpr std::string_view kModelPeiCoreMarker = "PEICORE.ENTRY(";

// TRUE when Pattern (upper-case letters match either case) occurs in Text.
bool ModelHasMarker(std::string_view Text, std::string_view Pattern);

// The record of the first bracketed GUID, its 16 pairs walked with the hyphen
// skipping: a character that is no hexadecimal digit counts as 0, a pair that
// would reach the closing bracket is 0; zeros for a text without one.
ModelRecord ModelGuidRecord(std::string_view Text);

// Whether the extended-bank index belongs to the trace store.
bool IsTraceIndex(uint8_t Index);

// The clock registers as the recorder reads them (raw BCD values).
struct ModelClock {
  uint8_t Month = 0;
  uint8_t Day = 0;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
};

// One port access: port 0x70-0x73, OUT or IN, the byte written or read.
struct ModelAccess {
  uint16_t Port = 0;
  bool Out = false;
  uint8_t Value = 0;
};

// Applies one entry message to Bank: the rotation for a PEI-core entry, then
// slot 0 from Record (bytes 0-4) and the clock, then the cleared scratch area.
// Returns every port access in the documented order.
std::vector<ModelAccess> ModelEntryTraffic(ModelBank& Bank, bool PeiCore, const ModelRecord& Record,
                                           const ModelClock& Clock);

}  // namespace peim::fuzz

#endif  // PEIM_FUZZ_TRACE_MODEL_H_
