// Which argument slot of a format string each directive reads, and whether it
// reads it as a pointer or a status code: the fuzz targets give pointer slots
// owned buffers, status slots values mostly near the status tables, and
// integer slots arbitrary values.
#ifndef PEIM_FUZZ_FORMAT_SLOTS_H_
#define PEIM_FUZZ_FORMAT_SLOTS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace peim::fuzz {

enum class SlotKind { Integer, Pointer, Status };

// Walks the directives of Format as the engine's grammar reads them. When the
// format would read more than MaxSlots slots, Format is cut in front of the
// directive that reads past them.
std::vector<SlotKind> PlanFormatSlots(std::string& Format, size_t MaxSlots);

}  // namespace peim::fuzz

#endif  // PEIM_FUZZ_FORMAT_SLOTS_H_
