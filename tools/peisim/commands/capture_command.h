// "peisim capture": the platform state of the running machine written as a
// scenario (DIR/scenario.toml) and a bank file of the extended CMOS's upper
// half (DIR/cmos.bin), for "peisim boot" to replay anywhere; and "peisim
// trace read": that CMOS part read and decoded at once.
#ifndef PEIM_TOOLS_PEISIM_CAPTURE_COMMAND_H_
#define PEIM_TOOLS_PEISIM_CAPTURE_COMMAND_H_

#include <optional>
#include <string>

#include "tools/peisim/capture/capture_host.h"
#include "tools/peisim/capture/machine_capture.h"

namespace peim::peisim {

struct CaptureOptions {
  std::string OutDir;  // empty: a new folder named after the host and the time
  CaptureSources Sources{kLinuxMsrDevice, kLinuxEfivars, kLinuxPortDevice, kLinuxRtc};
  bool Partial = false;  // write what could be captured when a part is missing
  bool Json = false;     // the summary as one JSON document (docs/schemas/peisim-capture.schema.json)
};

// Out receives the summary. Throws InputError, one line and nothing written,
// for a bad --out, or when a part is missing and Partial is not set (or
// nothing at all could be captured).
void RunCapture(const CaptureOptions& Options, const CaptureHost& Host, std::string& Out);

struct TraceReadOptions {
  std::string PortDevice = kLinuxPortDevice;
  std::string GuidFile;  // empty: no names
  bool Json = false;
  std::optional<std::string> HtmlFile;  // --html: the page is written here
};

// The command's output; throws InputError when the bank cannot be read.
std::string RunTraceRead(const TraceReadOptions& Options, const CaptureHost& Host);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_CAPTURE_COMMAND_H_
