/*
 * Registers the capture and trace read subcommands with the CLI11 parser and runs whichever was
 * given. Parsing stores option values straight into the CaptureCommandLine, so the order is fixed:
 * add the commands, parse, then run with the same object.
 */
#include "tools/peisim/commands/capture_cli.h"

namespace peim::peisim {

void AddCaptureCommands(CLI::App& App, CLI::App& Trace, CaptureCommandLine& Line) {
  // The parser keeps references to these fields, so Line must not be moved or destroyed before
  // parsing is done.
  CaptureOptions& C = Line.CaptureArguments;
  Line.Capture = App.add_subcommand(
      "capture", "Capture this machine's MSRs, variables, CMOS trace and clock as a scenario to replay (root)");
  Line.Capture
      ->add_option("-o,--output,--out", C.OutDir,
                   "Folder for scenario.toml and cmos.bin (default: capture-HOST-YYYYMMDD-HHMMSS)")
      ->type_name("DIR");
  Line.Capture->add_option("--msr-dev", C.Sources.MsrDevice, "MSR device of CPU 0 (default /dev/cpu/0/msr)")
      ->type_name("FILE");
  Line.Capture->add_option("--efivars", C.Sources.Efivars, "efivarfs folder (default /sys/firmware/efi/efivars)")
      ->type_name("DIR");
  Line.Capture->add_option("--port-dev", C.Sources.PortDevice, "I/O port device (default /dev/port)")
      ->type_name("FILE");
  Line.Capture->add_option("--rtc", C.Sources.Rtc, "RTC: sysfs folder or device (default /sys/class/rtc/rtc0)")
      ->type_name("PATH");
  Line.Capture->add_flag("--partial", C.Partial, "Capture what can be captured when a source is missing");
  Line.Capture->add_flag("--json", C.Json, "Print the summary as one JSON document");

  TraceReadOptions& R = Line.ReadArguments;
  Line.Read = Trace.add_subcommand("read", "Read this machine's extended CMOS bank and decode its trace (root)");
  Line.Read->add_option("--port-dev", R.PortDevice, "I/O port device (default /dev/port)")->type_name("FILE");
  Line.Read->add_option("--guids", R.GuidFile, "Known GUIDs, lines of \"GUID name\"")->type_name("FILE");
  Line.Read->add_flag("--json", R.Json, "Print as JSON");
  Line.Read->add_option("--html", R.HtmlFile, "Also draw the bank and its history as one HTML page in this file")
      ->type_name("FILE");
}

bool RunCaptureCommands(const CaptureCommandLine& Line, std::string& Out) {
  // The real machine; both commands see it only through the CaptureHost interface.
  LinuxHost Host;
  // parsed() is read through pointers that AddCaptureCommands sets; they are null until then.
  if (Line.Capture->parsed()) {
    RunCapture(Line.CaptureArguments, Host, Out);
    return true;
  }
  if (Line.Read->parsed()) {
    Out = RunTraceRead(Line.ReadArguments, Host);
    return true;
  }
  // Leaves Out untouched, so the caller can go on to its other commands.
  return false;
}

}  // namespace peim::peisim
