// The boot report as readable text: the scenario, then each boot's messages,
// MSR and variable reads, PCD, notifications, HOB list, CMOS trace and faults.
#ifndef PEIM_TOOLS_PEISIM_REPORT_TEXT_H_
#define PEIM_TOOLS_PEISIM_REPORT_TEXT_H_

#include <string>

#include "tools/peisim/reports/boot_report.h"

namespace peim::peisim {

// The head of the report: the scenario the boots run on.
std::string ScenarioReportText(const BootReport& Report);
// One boot's section, written as the boot completes.
std::string BootRecordText(const BootReport& Report, const BootRecord& Boot);
// The report's last line for --cmos: whether the bank file was saved.
std::string CmosSaveText(const BootReport& Report);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_REPORT_TEXT_H_
