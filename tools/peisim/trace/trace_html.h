// "trace decode/read --html FILE": the post-hang page, one self-contained
// HTML file: the summary (last module entered, when, the entry before it),
// the bank's upper half drawn by role, and the history oldest first.
#ifndef PEIM_TOOLS_PEISIM_TRACE_HTML_H_
#define PEIM_TOOLS_PEISIM_TRACE_HTML_H_

#include <string>

#include "tools/peisim/trace/cmos_trace.h"

namespace peim::peisim {

// Source names where the bank came from (a file, or the port device).
std::string TracePageHtml(const TraceBank& Bank, const DecodedTrace& Trace, bool WithNames, const std::string& Source);

// Writes Page to File atomically; throws InputError naming Option.
void WriteHtmlFile(const std::string& Option, const std::string& File, const std::string& Page);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_TRACE_HTML_H_
