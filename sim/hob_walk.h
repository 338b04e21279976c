// A bounded walk of a HOB list in memory, for tests, tools and the Foundation's
// own checks: it never reads outside the given range.
#ifndef PEIM_SIM_HOB_WALK_H_
#define PEIM_SIM_HOB_WALK_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/pi.h"

namespace peim::sim {

struct HobView {
  size_t Offset = 0;  // from the start of the list
  uint16_t Type = 0;
  uint16_t Length = 0;
  std::span<const uint8_t> Bytes;  // the whole HOB, header included

  // For a GUID-extension HOB: its name, and the data after the 24-byte header.
  bool IsGuidHob() const { return Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= sizeof(EFI_HOB_GUID_TYPE); }
  EFI_GUID Name() const;
  std::span<const uint8_t> GuidData() const;
};

struct HobWalk {
  std::vector<HobView> Hobs;  // in list order, the end-of-list HOB last when found
  bool EndFound = false;
  std::string Error;  // empty when the walk reached the end HOB cleanly
};

// Walks from Start, never past Start + Size.
HobWalk WalkHobList(const void* Start, size_t Size);

// The GUID-extension HOBs named Name, in list order.
std::vector<HobView> FindGuidHobs(const HobWalk& Walk, const EFI_GUID& Name);

}  // namespace peim::sim

#endif  // PEIM_SIM_HOB_WALK_H_
