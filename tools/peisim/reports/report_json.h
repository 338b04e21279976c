// The parts of the boot report as JSON, with the same content as the text;
// report_stream.h writes them out as one document.
#ifndef PEIM_TOOLS_PEISIM_REPORT_JSON_H_
#define PEIM_TOOLS_PEISIM_REPORT_JSON_H_

#include <nlohmann/json.hpp>

#include "tools/peisim/reports/boot_report.h"

namespace peim::peisim {

// The report's "scenario" member.
nlohmann::json ScenarioReportJson(const BootReport& Report);
// Its members about the bank file: cmos_file, cmos_file_target,
// cmos_from_file, cmos_written_back.
nlohmann::json CmosFileJson(const BootReport& Report);
// One element of its "boots" array.
nlohmann::json BootRecordJson(const BootRecord& Boot, bool ShowSeed);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_REPORT_JSON_H_
