/*
 * Reads a HOB list from raw memory into views, without trusting the lengths it finds there.
 * WalkHobList steps from header to header and yields the views; FindGuidHobs filters them by the
 * GUID that HobView reads from its bytes. The views point into the walked memory and are valid
 * only as long as it is.
 */
#include "hob_walk.h"

#include <cstdio>
#include <cstring>

namespace peim::sim {

// A HOB of another type gives an all-zero GUID.
EFI_GUID HobView::Name() const {
  EFI_GUID Guid{};
  if (IsGuidHob()) std::memcpy(&Guid, Bytes.data() + offsetof(EFI_HOB_GUID_TYPE, Name), sizeof(Guid));
  return Guid;
}

std::span<const uint8_t> HobView::GuidData() const {
  if (!IsGuidHob()) return {};
  return Bytes.subspan(sizeof(EFI_HOB_GUID_TYPE));
}

HobWalk WalkHobList(const void* Start, size_t Size) {
  HobWalk Walk;
  const auto* Bytes = static_cast<const uint8_t*>(Start);
  size_t Offset = 0;
  char Error[128];
  while (Offset + sizeof(EFI_HOB_GENERIC_HEADER) <= Size) {
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy(&Header, Bytes + Offset, sizeof(Header));
    const bool IsEnd = Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST;
    // The end HOB is read by its header alone; every other HOB must fit.
    if (!IsEnd && (Header.HobLength < sizeof(Header) || Header.HobLength % kHobAlignment != 0 ||
                   Offset + Header.HobLength > Size)) {
      std::snprintf(Error, sizeof(Error), "HOB at offset 0x%zX (type 0x%04X) has a bad length %u", Offset,
                    Header.HobType, Header.HobLength);
      // The HOBs read before the bad one stay in the result.
      Walk.Error = Error;
      return Walk;
    }
    const size_t Length = IsEnd ? sizeof(Header) : Header.HobLength;
    // Keeps the length as stored, even for the end HOB, whose span covers just its header.
    Walk.Hobs.push_back({Offset, Header.HobType, Header.HobLength, std::span<const uint8_t>(Bytes + Offset, Length)});
    if (IsEnd) {
      Walk.EndFound = true;
      return Walk;
    }
    Offset += Length;
  }
  std::snprintf(Error, sizeof(Error), "no end-of-list HOB within 0x%zX bytes", Size);
  Walk.Error = Error;
  return Walk;
}

// Matches keep list order; none gives an empty vector.
std::vector<HobView> FindGuidHobs(const HobWalk& Walk, const EFI_GUID& Name) {
  std::vector<HobView> Found;
  for (const auto& Hob : Walk.Hobs) {
    if (Hob.IsGuidHob() && GuidEquals(Hob.Name(), Name)) Found.push_back(Hob);
  }
  return Found;
}

}  // namespace peim::sim
