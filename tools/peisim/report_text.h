// The boot report as readable text: the scenario, then each boot's messages,
// MSR and variable reads, PCD, notifications, HOB list, CMOS trace and faults.
#ifndef PEIM_TOOLS_PEISIM_REPORT_TEXT_H_
#define PEIM_TOOLS_PEISIM_REPORT_TEXT_H_

#include <string>

#include "boot_report.h"

namespace peim::peisim {

std::string BootReportText(const BootReport& Report);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_REPORT_TEXT_H_
