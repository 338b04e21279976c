// One boot as a single sequence: the platform log's records (services,
// variables, PCD, notifications, modules), the module entries, the seed
// request and every message, merged in the order they happened.
#ifndef PEIM_TOOLS_PEISIM_BOOT_TIMELINE_H_
#define PEIM_TOOLS_PEISIM_BOOT_TIMELINE_H_

#include <vector>

#include "sim/sim_log.h"
#include "tools/peisim/reports/boot_report.h"

namespace peim::peisim {

// Messages are placed by their Place; the n-th seed request follows the n-th
// LocatePpi that found the HECI control PPI (the module asks the CSME at once
// with the PPI it located).
std::vector<TimelineEntry> BuildTimeline(const sim::SimLog& Log, const std::vector<MessageRecord>& Messages,
                                         const std::vector<SeedExchangeRecord>& SeedExchanges);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_BOOT_TIMELINE_H_
