// What an engineer asks first after a hang: which module entered last, when,
// and how long after the entry before it (the newest history slot, the last
// entry of the boot before); then the history from oldest to newest.
#ifndef PEIM_TOOLS_PEISIM_HANG_SUMMARY_H_
#define PEIM_TOOLS_PEISIM_HANG_SUMMARY_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/peisim/trace/cmos_trace.h"

namespace peim::peisim {

struct HangSummary {
  bool LastRecorded = false;       // slot 0 holds an entry (not all zero)
  std::vector<size_t> History;     // slot numbers in use, oldest first
  std::optional<size_t> Previous;  // the newest history slot
  // Minutes from the previous entry to the last; none when either time is not
  // a valid month-day hour:minute. The year is not kept: a last entry that
  // reads earlier in the year than the previous one is taken to be in the next.
  std::optional<long> MinutesAfterPrevious;
  bool AcrossYearEnd = false;
};

HangSummary SummariseHang(const DecodedTrace& Trace);

// The slot's modules, or its GUID bytes when no list names it.
std::string SlotModuleText(const DecodedSlot& Slot, bool WithNames);
// "2 min", "1 h 05 min", "3 d 0 h 12 min".
std::string IntervalText(long Minutes);

// A few lines, each starting with Indent.
std::string HangSummaryText(const DecodedTrace& Trace, bool WithNames, const std::string& Indent);
nlohmann::json HangSummaryJson(const DecodedTrace& Trace, bool WithNames);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_HANG_SUMMARY_H_
