// Runs one boot of the module on the simulated platform as a scenario
// describes it, and copies out what happened.
#ifndef PEIM_TOOLS_PEISIM_BOOT_RUNNER_H_
#define PEIM_TOOLS_PEISIM_BOOT_RUNNER_H_

#include "sim/csme.h"
#include "sim/sim_platform.h"
#include "tools/peisim/reports/boot_report.h"
#include "tools/peisim/scenarios/scenario.h"

namespace peim::peisim {

// Formats of another module's entry message: its own text, or its name and GUID.
constexpr const char* kModuleTextFormat = "%a";
constexpr const char* kModuleEntryFormat = "%a.ENTRY([%g])\n";
// Source of the messages printed from the Foundation's notify dispatch.
constexpr const char* kNotifySource = "notify";

// Runs the module in place of its host build, e.g. its firmware image on the
// emulated CPU (image_runner.h).
class ModuleRunner {
 public:
  virtual ~ModuleRunner() = default;
  // Once per boot, with the platform configured and nothing run yet: the entry
  // point that runs as the module.
  virtual sim::PeimEntryPoint Begin(sim::SimPlatform& Platform, const sim::Csme& Engine) = 0;
  // After the boot, while the platform still exists: the runner's figures.
  virtual void End(BootRecord& Record) = 0;
  // Another module's entry message (kModuleTextFormat of its text, or
  // kModuleEntryFormat of its name and GUID), rendered by the runner's module;
  // false: the host build renders it.
  virtual bool PrintModuleMessage(const ModuleSpec& Module) {
    (void)Module;
    return false;
  }
};

// The order of a boot:
//   1. the PPIs marked "before" are installed;
//   2. the modules marked "before" run, in order, each printing its entry;
//   3. the module's entry runs, then the notifications that became due;
//   4. the modules marked "after" run, in order;
//   5. the PPIs marked "after" are installed, each followed by the due
//      notifications.
// Number counts boots on the same CMOS (1 for the first): the clock of boot N
// is the scenario's plus (N - 1) times its advance_minutes.
// Runner, when given, runs the module instead of the host build.
BootRecord RunBoot(const Scenario& Setup, const TraceBank& CmosIn, int Number, ModuleRunner* Runner = nullptr);

// The scenario's clock moved on by Minutes.
RtcSpec AdvanceClock(const RtcSpec& Clock, int Minutes);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_BOOT_RUNNER_H_
