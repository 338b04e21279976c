/*
 * Fetches one MSR per call as an eight-byte read and treats any other count as absent.
 */
#include "tools/peisim/capture/msr_device.h"

#include <array>

namespace peim::peisim {

std::optional<uint64_t> MsrDevice::Read(uint32_t Index) const {
  std::array<uint8_t, sizeof(uint64_t)> Bytes{};
  if (file_.ReadAt(Index, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size())) return std::nullopt;
  uint64_t Value = 0;
  // Bytes[0] ends up lowest: 34 12 followed by zeros gives 0x1234.
  for (size_t I = Bytes.size(); I-- > 0;) Value = (Value << 8) | Bytes[I];  // little-endian EDX:EAX
  return Value;
}

}  // namespace peim::peisim
