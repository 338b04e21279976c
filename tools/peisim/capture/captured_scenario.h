// The scenario that a capture writes, in the format "peisim boot" reads, with
// a header comment saying when and from which host it was taken, where each
// part came from, which parts are missing, and what a capture cannot see.
#ifndef PEIM_TOOLS_PEISIM_CAPTURED_SCENARIO_H_
#define PEIM_TOOLS_PEISIM_CAPTURED_SCENARIO_H_

#include <ctime>
#include <string>
#include <string_view>

#include "tools/peisim/capture/machine_capture.h"

namespace peim::peisim {

constexpr const char* kCaptureScenarioFile = "scenario.toml";
constexpr const char* kCaptureBankFile = "cmos.bin";

struct CaptureStamp {
  std::time_t When = 0;
  std::string HostName;
  std::string KernelRelease;
  std::string Machine;
  CaptureSources Sources;
};

std::string CapturedScenarioText(const CapturedMachine& Machine, const CaptureStamp& Stamp);

// "2026-12-23 10:41:07 UTC".
std::string UtcText(std::time_t When);

// Text of the host's own (host name, kernel release) made safe for a comment
// or a TOML string: printable ASCII, anything else as '?'.
std::string PrintableText(std::string_view Text);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_CAPTURED_SCENARIO_H_
