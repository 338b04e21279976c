// Text and JSON forms of a decoded CMOS boot trace, shared by "boot" and
// "trace decode".
#ifndef PEIM_TOOLS_PEISIM_TRACE_REPORT_H_
#define PEIM_TOOLS_PEISIM_TRACE_REPORT_H_

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/trace/cmos_trace.h"

namespace peim::peisim {

// Indented lines, one per field and slot. WithNames adds the module column
// (a --guids list was given).
std::string TraceText(const DecodedTrace& Trace, bool WithNames, const std::string& Indent);
nlohmann::json TraceJson(const DecodedTrace& Trace, bool WithNames);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_TRACE_REPORT_H_
