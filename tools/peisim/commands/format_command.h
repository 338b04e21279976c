// "peisim format": renders a format string with the module's own engine and
// typed arguments, and shows the result count and the text with its control
// characters made visible.
#ifndef PEIM_TOOLS_PEISIM_FORMAT_COMMAND_H_
#define PEIM_TOOLS_PEISIM_FORMAT_COMMAND_H_

#include <cstdint>
#include <string>
#include <vector>

namespace peim::peisim {

constexpr uint64_t kDefaultFormatBufferSize = 255;  // the debug print's buffer
constexpr uint64_t kMaxFormatBufferSize = 1000001;  // one past the engine's limit, to show its refusal
constexpr size_t kFormatArgumentSlots = 64;

struct FormatResult {
  uint64_t Count = 0;
  std::string Text;      // the bytes in front of the terminator
  std::string Refusal;   // why the engine's entry checks wrote nothing, else empty
  bool Overrun = false;  // the engine wrote past BufferSize
};

// Renders; throws InputError naming the argument for a bad one, and for an
// argument whose type does not fill the slot the format reads it into, a
// missing argument or a surplus one. UnusedSlot fills the slots after the
// arguments, which the engine then never reads.
FormatResult RunFormat(uint64_t BufferSize, const std::string& Format, const std::vector<std::string>& Arguments,
                       uint64_t UnusedSlot = 0);

// The command's output lines.
std::string FormatReport(const FormatResult& Result);
// The same as one JSON document; the rendered bytes as a hex string beside the
// text (in which bytes that are not UTF-8 show U+FFFD).
std::string FormatReportJson(const FormatResult& Result);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_FORMAT_COMMAND_H_
