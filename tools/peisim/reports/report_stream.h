// Writes the boot report as the boots complete, in text or as one JSON
// document, so that what is held in memory is one boot whatever --boots.
#ifndef PEIM_TOOLS_PEISIM_REPORT_STREAM_H_
#define PEIM_TOOLS_PEISIM_REPORT_STREAM_H_

#include "tools/peisim/reports/boot_report.h"
#include "tools/peisim/reports/report_output.h"

namespace peim::peisim {

class BootReportStream {
 public:
  BootReportStream(const BootReport& Report, bool Json, ReportSink& Sink) : report_(Report), json_(Json), sink_(Sink) {}
  // The head: the scenario.
  void Begin();
  // One boot, written at once.
  void Boot(const BootRecord& Record);
  // Everything written so far is out (throws OutputError): a report that
  // cannot be written ends the run before the bank file is saved.
  void Flush() { sink_.Finish(); }
  // The tail (whether the bank file was saved), and the sink finished.
  // Returns whether any boot faulted.
  bool End();

 private:
  const BootReport& report_;
  bool json_;
  ReportSink& sink_;
  size_t written_ = 0;
  bool faulted_ = false;
};

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_REPORT_STREAM_H_
