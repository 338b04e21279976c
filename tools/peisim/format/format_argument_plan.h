// The argument slots a format reads, in order, and what each is read as:
// the directives walked with the print engine's grammar (flags, digit runs,
// "*" and the conversion character), over the whole format.
#ifndef PEIM_TOOLS_PEISIM_FORMAT_ARGUMENT_PLAN_H_
#define PEIM_TOOLS_PEISIM_FORMAT_ARGUMENT_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace peim::peisim {

// What the engine reads a slot as.
enum class SlotKind : uint8_t { Integer, AsciiText, Ucs2Text, Guid, Time };

struct FormatSlot {
  SlotKind Kind = SlotKind::Integer;
  size_t Offset = 0;      // of the directive's "%" in the format
  std::string Directive;  // the directive's text, "%-*.3a"
  bool ForStar = false;   // a "*" width or precision, not the conversion's value
};

// The slots every directive of Format reads, in the order the engine takes
// them. The format ends at its first zero byte, as the engine's does.
std::vector<FormatSlot> PlanFormatSlots(std::string_view Format);

// "an ASCII text", "a GUID", ...
const char* SlotKindName(SlotKind Kind);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_FORMAT_ARGUMENT_PLAN_H_
