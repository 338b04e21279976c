// The C library's snprintf as a peer of the format engine, for the directives
// whose text both define the same way: "d" with "-", "0", a width and a
// precision; "u" and "x" (C's "%X": the engine's hexadecimal digits are upper
// case) likewise; "a" as "%s" and "c" with "-" and a width only. "l" selects
// 64 bits. Every other directive is left to the model.
#ifndef PEIM_FUZZ_C_PRINTF_PEER_H_
#define PEIM_FUZZ_C_PRINTF_PEER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace peim::fuzz {

// Directive is the text from "%" to the conversion character; Slot is the
// argument it reads. Nothing when C does not define the same text for it.
std::optional<std::string> CPeerDirective(std::string_view Directive, uint64_t Slot);

}  // namespace peim::fuzz

#endif  // PEIM_FUZZ_C_PRINTF_PEER_H_
