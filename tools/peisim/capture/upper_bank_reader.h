// The upper half of the extended CMOS bank (0x80-0xFF, where the boot trace
// lives) read through the port seam: for each index, one write of the index
// to port 0x72, then one read of port 0x73. Nothing else: no write to a data
// port, no index below 0x80 (on some chipsets those reach the clock's own
// registers, and reading status register C clears its flags), and no access
// to ports 0x70/0x71 (their index byte also carries the NMI mask).
#ifndef PEIM_TOOLS_PEISIM_UPPER_BANK_READER_H_
#define PEIM_TOOLS_PEISIM_UPPER_BANK_READER_H_

#include <array>
#include <cstdint>

#include "tools/peisim/capture/port_device.h"
#include "tools/peisim/trace/cmos_dump.h"

namespace peim::peisim {

using UpperBank = std::array<uint8_t, kUpperBankSize>;

// Throws DeviceError when a port access fails.
UpperBank ReadUpperBank(PortDevice& Ports);

// The upper half placed in a whole bank, the lower half zero.
TraceBank PlaceUpperBank(const UpperBank& Upper);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_UPPER_BANK_READER_H_
