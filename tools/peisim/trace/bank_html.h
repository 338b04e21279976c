// The extended CMOS bank drawn for the HTML pages: the upper half as a 16 x 8
// grid of byte cells coloured by role, each titled with offset, value and
// meaning; the legend; and the trace history in time order.
#ifndef PEIM_TOOLS_PEISIM_BANK_HTML_H_
#define PEIM_TOOLS_PEISIM_BANK_HTML_H_

#include <string>

#include "tools/peisim/trace/cmos_trace.h"

namespace peim::peisim {

// The grid; cells whose byte differs from Before (when given) are marked
// "changed" and their title says from what.
std::string BankGridHtml(const TraceBank& Bank, const TraceBank* Before = nullptr);
std::string BankLegendHtml();
// The history slots oldest first, then slot 0, the last entry, each with the
// module it names (WithNames: a list of known GUIDs was given).
std::string HistoryHtml(const DecodedTrace& Trace, bool WithNames);
// The bytes that changed from Before to Bank, as a table; "no change" else.
std::string BankChangesHtml(const TraceBank& Before, const TraceBank& Bank);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_BANK_HTML_H_
