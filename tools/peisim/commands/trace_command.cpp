/*
 * Reads a CMOS dump, decodes its bank and returns the trace as text or JSON, optionally writing an
 * HTML page too. All three forms are built from the same DecodedTrace, so they agree on its
 * content. WithNames goes to each renderer and depends on whether a GUID file was given, not on
 * whether any name matched.
 */
#include "tools/peisim/commands/trace_command.h"

#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/schema_version.h"
#include "tools/peisim/trace/cmos_dump.h"
#include "tools/peisim/trace/guid_list.h"
#include "tools/peisim/trace/hang_summary.h"
#include "tools/peisim/trace/trace_html.h"
#include "tools/peisim/trace/trace_report.h"

namespace peim::peisim {

std::string RunTraceDecode(const TraceDecodeOptions& Options) {
  // Comes before the dump is read, so a path this check rejects ends the command before any
  // decoding.
  if (Options.HtmlFile) CheckOutputFile("--html", *Options.HtmlFile);
  CmosDump Dump = ReadCmosDump(Options.DumpFile);
  bool WithNames = !Options.GuidFile.empty();
  std::vector<KnownGuid> Known;
  if (WithNames) Known = ReadGuidList(Options.GuidFile);
  DecodedTrace Trace = DecodeTrace(Dump.Bank, Known);
  if (Options.HtmlFile)
    WriteHtmlFile("--html", *Options.HtmlFile, TracePageHtml(Dump.Bank, Trace, WithNames, Options.DumpFile));
  std::string Form =
      std::string(Dump.Text ? "hex text" : "binary") + (Dump.UpperOnly ? ", upper 128 bytes" : ", 256 bytes");
  if (Options.Json) {
    nlohmann::json Json = TraceJson(Trace, WithNames);
    Json["summary"] = HangSummaryJson(Trace, WithNames);
    Json["schema_version"] = kSchemaVersion;
    Json["source"] = Options.DumpFile;
    Json["form"] = {{"text", Dump.Text}, {"upper_only", Dump.UpperOnly}};
    // Names from the GUID list and the file name are bytes: any that are not
    // UTF-8 show U+FFFD in JSON.
    return Json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  // A dump file of "-" is shown as standard input here, while the JSON source field keeps the "-".
  return "CMOS trace from " + (Options.DumpFile == "-" ? std::string("standard input") : Options.DumpFile) + " (" +
         Form + ")\n" + HangSummaryText(Trace, WithNames, "  ") + "decoded\n" + TraceText(Trace, WithNames, "  ");
}

}  // namespace peim::peisim
