// "peisim check": every given (or built-in) scenario booted once, on the host
// build, an image or a volume in place, and judged against what the scenario
// states it ends with (its [expect] table): one line each, a summary, and a
// JUnit XML report for CI servers.
#ifndef PEIM_TOOLS_PEISIM_CHECK_COMMAND_H_
#define PEIM_TOOLS_PEISIM_CHECK_COMMAND_H_

#include <optional>
#include <string>
#include <vector>

#include "tools/peisim/reports/boot_report.h"
#include "tools/peisim/reports/report_output.h"
#include "tools/peisim/scenarios/scenario.h"

namespace peim::peisim {

struct CheckOptions {
  std::vector<std::string> Scenarios;  // empty: every built-in scenario
  std::string ImageFile;
  std::string VolumeFile, VolumeBase;
  std::string MapFile;    // the image's link map (empty: beside the image, as for boot)
  std::string JunitFile;  // empty: none; "-": standard output instead of the lines
  bool Json = false;      // one JSON document instead of the lines and the summary
};

struct CheckVerdict {
  std::string Name;
  bool Passed = false;
  std::optional<uint8_t> Level;  // decided; nullopt when no level was decided
  std::optional<uint8_t> Pcd;    // what the PCD holds at the end
  bool SeedHob = false;
  std::string Fault;    // the first platform fault's kind; empty without one
  bool Stated = false;  // the scenario states an expectation
  std::string Outcome;  // "level 1, PCD 1, seed HOB, no fault"
  std::string Problem;  // why it failed: the first difference from the expectation, or the fault
  double Seconds = 0;
};

// The verdict of one boot of Setup. A scenario without [expect] passes when
// the boot has no fault; one that expects a fault is judged by its kind alone,
// as what follows a fault is not what hardware does.
CheckVerdict JudgeBoot(const Scenario& Setup, const BootRecord& Boot);

// The JUnit XML document of the verdicts.
std::string JunitReport(const std::vector<CheckVerdict>& Verdicts, const std::string& Suite);

// Returns 0 when every scenario passed, 1 otherwise. Throws InputError for bad
// input before anything runs.
// The verdicts as one JSON document (docs/schemas/peisim-check.schema.json).
std::string CheckReportJson(const std::vector<CheckVerdict>& Verdicts, const std::string& Suite);

int RunCheckCommand(const CheckOptions& Options, ReportSink& Out);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_CHECK_COMMAND_H_
