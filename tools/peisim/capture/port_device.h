// One-byte accesses to numbered I/O ports: the seam between a capture and the
// machine's ports. PortFile reaches them through a file whose offset is the
// port number (Linux's /dev/port); tests put a fake behind the seam.
#ifndef PEIM_TOOLS_PEISIM_PORT_DEVICE_H_
#define PEIM_TOOLS_PEISIM_PORT_DEVICE_H_

#include <cstdint>

#include "tools/peisim/capture/device_file.h"

namespace peim::peisim {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // Exactly one 8-bit access of Port; throws DeviceError when it fails.
  virtual uint8_t Read8(uint16_t Port) = 0;
  virtual void Write8(uint16_t Port, uint8_t Value) = 0;
};

// Every access is one byte at offset = port: a longer read or write would
// touch the ports that follow.
class PortFile final : public PortDevice {
 public:
  explicit PortFile(DeviceFile File) : file_(std::move(File)) {}

  uint8_t Read8(uint16_t Port) override;
  void Write8(uint16_t Port, uint8_t Value) override;

 private:
  DeviceFile file_;
};

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_PORT_DEVICE_H_
