// MSRs of one processor through Linux's msr driver (/dev/cpu/N/msr): an
// 8-byte read at file offset = MSR index. The driver reads with a guarded
// RDMSR and answers an MSR that the processor lacks (a #GP) with an error, so
// a failed or short read is an absent MSR.
#ifndef PEIM_TOOLS_PEISIM_MSR_DEVICE_H_
#define PEIM_TOOLS_PEISIM_MSR_DEVICE_H_

#include <cstdint>
#include <optional>

#include "tools/peisim/capture/device_file.h"

namespace peim::peisim {

class MsrDevice {
 public:
  explicit MsrDevice(DeviceFile File) : file_(std::move(File)) {}

  // The MSR's value, or nullopt when it is absent.
  std::optional<uint64_t> Read(uint32_t Index) const;

 private:
  DeviceFile file_;
};

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_MSR_DEVICE_H_
