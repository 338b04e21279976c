// "peisim trace decode": a CMOS dump decoded into flag, count and slots, each
// slot named by a list of known GUIDs when one is given.
#ifndef PEIM_TOOLS_PEISIM_TRACE_COMMAND_H_
#define PEIM_TOOLS_PEISIM_TRACE_COMMAND_H_

#include <optional>
#include <string>

namespace peim::peisim {

struct TraceDecodeOptions {
  std::string DumpFile;
  std::string GuidFile;  // empty: no names
  bool Json = false;
  std::optional<std::string> HtmlFile;  // --html: the page is written here
};

// The command's output; throws InputError for a bad dump or GUID list.
std::string RunTraceDecode(const TraceDecodeOptions& Options);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_TRACE_COMMAND_H_
