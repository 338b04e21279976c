// The boot trace as it stands in an extended CMOS bank: flag, count, the four
// slots with GUID bytes, checksum, extra byte and timestamp, the scratch area;
// and the modules that a list of known GUIDs names for each slot.
#ifndef PEIM_TOOLS_PEISIM_CMOS_TRACE_H_
#define PEIM_TOOLS_PEISIM_CMOS_TRACE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "include/efi_types.h"

namespace peim::peisim {

constexpr size_t kTraceBankSize = 256;
using TraceBank = std::array<uint8_t, kTraceBankSize>;

constexpr size_t kSlotGuidBytes = 4;

struct DecodedSlot {
  size_t Number = 0;
  bool InUse = false;  // slot 0 always; slots 1-3 when the history holds them
  std::array<uint8_t, kSlotGuidBytes> GuidBytes{};
  uint8_t Checksum = 0;
  uint8_t Extra = 0;
  uint8_t MonthByte = 0, DayHourByte = 0, HourMinuteByte = 0;  // as stored
  unsigned Month = 0, Day = 0, Hour = 0, Minute = 0;           // unpacked
  std::vector<std::string> Modules;                            // known GUIDs that match
};

struct DecodedTrace {
  uint8_t Flag = 0;
  uint8_t Count = 0;
  std::array<DecodedSlot, 4> Slots;
  std::vector<std::pair<uint8_t, uint8_t>> ScratchNonZero;  // index, value
};

// A module name and its GUID, as listed in a --guids file.
struct KnownGuid {
  EFI_GUID Guid{};
  std::string Name;
};

DecodedTrace DecodeTrace(const TraceBank& Bank, const std::vector<KnownGuid>& Known = {});

// What a GUID leaves in a slot: its first four bytes as the text shows them
// (Data1 from the most significant byte) and the 8-bit sum of its 16 bytes.
std::array<uint8_t, kSlotGuidBytes + 1> SlotImage(const EFI_GUID& Guid);

// "03-15 09:30" (month-day hour:minute; the year is not kept).
std::string SlotTimeText(const DecodedSlot& Slot);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_CMOS_TRACE_H_
