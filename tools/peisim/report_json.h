// The boot report as one JSON document, with the same content as the text.
#ifndef PEIM_TOOLS_PEISIM_REPORT_JSON_H_
#define PEIM_TOOLS_PEISIM_REPORT_JSON_H_

#include <nlohmann/json.hpp>

#include "boot_report.h"

namespace peim::peisim {

nlohmann::json BootReportJson(const BootReport& Report);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_REPORT_JSON_H_
