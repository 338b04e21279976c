// The command line of "peisim capture" and "peisim trace read": their options
// on the application's parser, and running whichever of them was given.
#ifndef PEIM_TOOLS_PEISIM_CAPTURE_CLI_H_
#define PEIM_TOOLS_PEISIM_CAPTURE_CLI_H_

#include <CLI/CLI.hpp>
#include <string>

#include "tools/peisim/commands/capture_command.h"

namespace peim::peisim {

struct CaptureCommandLine {
  CLI::App* Capture = nullptr;
  CLI::App* Read = nullptr;
  CaptureOptions CaptureArguments;
  TraceReadOptions ReadArguments;
};

// "capture" on App, "read" on its "trace" command.
void AddCaptureCommands(CLI::App& App, CLI::App& Trace, CaptureCommandLine& Line);

// Runs the one that was parsed, on this Linux machine; false when neither was.
// Throws InputError as the commands do.
bool RunCaptureCommands(const CaptureCommandLine& Line, std::string& Out);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_CAPTURE_CLI_H_
