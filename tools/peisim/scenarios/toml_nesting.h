// How deeply a TOML text nests, measured before the parser sees it: the
// parser recurses once per level (a table header's dotted parts, a dotted
// key's parts, arrays and inline tables within each other), so a hostile
// file of 100 KB would exhaust the stack. Strings and comments are skipped.
#ifndef PEIM_TOOLS_PEISIM_TOML_NESTING_H_
#define PEIM_TOOLS_PEISIM_TOML_NESTING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace peim::peisim {

// No scenario comes near this: its deepest key is three levels.
constexpr size_t kMaxTomlNesting = 64;

// "" when no key, header or value of Text nests deeper than Limit levels;
// else "line N: nested deeper than LIMIT levels".
std::string TomlNestingFault(std::string_view Text, size_t Limit = kMaxTomlNesting);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_TOML_NESTING_H_
