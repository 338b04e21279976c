// "peisim boot", "peisim scenarios" and "peisim scenario show": choosing a
// scenario (built-in or file), running N boots on one CMOS bank, keeping the
// bank in a file between runs, and reporting.
#ifndef PEIM_TOOLS_PEISIM_BOOT_COMMAND_H_
#define PEIM_TOOLS_PEISIM_BOOT_COMMAND_H_

#include <optional>
#include <string>

#include "tools/peisim/reports/report_output.h"
#include "tools/peisim/scenarios/scenario.h"
#include "tools/peisim/trace/cmos_trace.h"

namespace peim::peisim {

constexpr long kMaxBoots = 1000;

struct BootOptions {
  std::string ScenarioArgument;                 // empty: the default scenario
  std::optional<std::string> CmosFile;          // --cmos: loaded (when it exists), locked, saved back
  std::optional<std::string> CmosReadOnlyFile;  // --cmos-readonly: loaded, never written
  std::string Boots = "1";
  bool Json = false;
  bool ShowSeed = false;
  std::string ImageFile;     // empty: the host build; else the PE32+ or TE image on the emulated CPU
  std::string CoverageFile;  // with ImageFile: the image's coverage report goes here (peim.map beside it)
  std::string VolumeFile;    // else a firmware volume: the module runs in place from it, mapped at VolumeBase
  std::string VolumeBase;
  std::string LcovFile;            // with ImageFile: the line coverage of the image, as an lcov tracefile
  std::string DebugImage;          // the image's debug form (DWARF); empty: NAME.debug.efi beside NAME.efi
  std::string GdbPort;             // set: the image runs under a GDB server on 127.0.0.1 at this port
  std::string GdbTimeout = "300";  // seconds each wait for the debugger may last
  std::string MapFile;             // with ImageFile or VolumeFile: the image's link map (empty: peim.map beside it)
  std::optional<std::string> HtmlFile;  // --html: the report also as one HTML page, written here after the boots
};

// A built-in scenario by name, else a TOML file by path.
Scenario LoadScenario(const std::string& Argument);
// The CMOS bank the scenario sets (bytes it leaves out are zero).
TraceBank ScenarioBank(const Scenario& Setup);

// Runs the boots, writing each boot's report to Out as it completes. Returns 0,
// or 1 when the platform caught a fault. Throws InputError for bad input,
// before anything is written, and OutputError when Out fails.
int RunBootCommand(const BootOptions& Options, ReportSink& Out);
// As above, the whole report kept in Out.
int RunBootCommand(const BootOptions& Options, std::string& Out);

struct CoverageOptions {
  std::string ImageFile;
  std::string DebugImage;  // empty: beside the image, as for boot
  std::string LcovFile;
  bool Json = false;  // the totals as one JSON document (docs/schemas/peisim-coverage.schema.json)
};

// "peisim coverage": every built-in scenario boots once on the image; the
// lines they ran together go to the lcov file, the totals to Out.
int RunCoverageCommand(const CoverageOptions& Options, std::string& Out);

// The debug form of an image: NAME.debug.efi beside NAME.efi (NAME.te, ...).
std::string DebugImageBeside(const std::string& ImagePath);

std::string ListScenarios();
// The same as one JSON document: schema_version and each scenario's name and description.
std::string ListScenariosJson();
std::string ShowScenario(const std::string& Name);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_BOOT_COMMAND_H_
