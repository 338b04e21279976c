// An independent model of the format engine's documented rules (directive
// grammar, line ends, integer, string, character, GUID, time and status
// conversions, the field writer), written apart from the engine so that the
// format target can compare texts by value. Directives whose text C's
// snprintf defines the same way are rendered by the C peer instead.
#ifndef PEIM_FUZZ_FORMAT_MODEL_H_
#define PEIM_FUZZ_FORMAT_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace peim::fuzz {

// Renders Format (up to its zero byte) with one 64-bit value per argument slot
// (pointer slots hold host addresses or 0) into at most Limit characters, as
// the engine would into a buffer of Limit + 1 bytes. Slots past the end of
// Slots read as 0. Counts in PeerDirectives how many directives the C peer
// rendered.
std::string ModelFormat(const char* Format, std::span<const uint64_t> Slots, size_t Limit,
                        size_t* PeerDirectives = nullptr);

}  // namespace peim::fuzz

#endif  // PEIM_FUZZ_FORMAT_MODEL_H_
