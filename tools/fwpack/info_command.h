// `fwpack info FILE [--base ADDRESS] [--json] [--html OUT]`: the layout of any
// firmware file, printed as text or JSON on standard output, and drawn as one
// HTML page in OUT.
#ifndef PEIM_TOOLS_FWPACK_INFO_COMMAND_H_
#define PEIM_TOOLS_FWPACK_INFO_COMMAND_H_

#include <optional>
#include <string>

#include "include/efi_types.h"

namespace fwpack {

struct InfoArguments {
  std::string Path;  // "-": standard input
  std::optional<UINT64> Base;
  bool Json = false;
  std::optional<std::string> Html;  // --html: the layout drawn, written to this file
};

// Prints the layout; returns 0 when every check passes, 1 when one fails.
// Throws std::runtime_error (one line) when the file cannot be read or holds
// no firmware structure.
int RunInfo(const InfoArguments& Args);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_INFO_COMMAND_H_
