// Hex-text dumps of the extended CMOS bank, in the layouts the usual tools
// print: plain hex (xxd -p and hand-written lines), "0080: ..." lines, xxd,
// hexdump -C, od -t x1 (any -A radix), and the 16-bit word dumps of plain
// hexdump, od -x and plain od, whose words are read as the little-endian
// machine that printed them stored them.
#ifndef PEIM_TOOLS_PEISIM_CMOS_DUMP_TEXT_H_
#define PEIM_TOOLS_PEISIM_CMOS_DUMP_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace peim::peisim {

struct DumpText {
  std::vector<uint8_t> Bytes;
  size_t Base = 0;  // offset of the first byte
};

// The bytes of a text dump holding 256 bytes from offset 0, or 128 from
// offset 0 or 0x80. Throws InputError "SOURCE:LINE: ..." naming what does not
// fit; offsets are read in the one radix (hex, octal, decimal) that makes the
// whole dump consistent.
DumpText ParseDumpText(std::string_view Text, const std::string& Source);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_CMOS_DUMP_TEXT_H_
