/*
 * Turns each port access into a one-byte file access at the port's offset. Reads tell an error
 * from an empty result here, while writes leave both checks to WriteAt; every failure is a
 * DeviceError.
 */
#include "tools/peisim/capture/port_device.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/peisim/common/value_text.h"

namespace peim::peisim {

uint8_t PortFile::Read8(uint16_t Port) {
  uint8_t Value = 0;
  ssize_t Got = file_.ReadAt(Port, &Value, sizeof(Value));
  if (Got < 0) throw DeviceError(file_.Path().string() + ": read of port " + Hex(Port) + ": " + std::strerror(errno));
  if (Got != sizeof(Value)) throw DeviceError(file_.Path().string() + ": read of port " + Hex(Port) + ": no byte");
  return Value;
}

void PortFile::Write8(uint16_t Port, uint8_t Value) { file_.WriteAt(Port, &Value, sizeof(Value)); }

}  // namespace peim::peisim
