/*
 * Turns the decode options into the finished report string: reads the dump, loads the GUID list if
 * one was named, decodes the bank and returns JSON or text.
 */
#include "trace_command.h"

#include "cmos_dump.h"
#include "guid_list.h"
#include "trace_report.h"

namespace peim::peisim {

std::string RunTraceDecode(const TraceDecodeOptions& Options) {
  CmosDump Dump = ReadCmosDump(Options.DumpFile);
  bool WithNames = !Options.GuidFile.empty();
  std::vector<KnownGuid> Known;
  if (WithNames) Known = ReadGuidList(Options.GuidFile);
  // Known stays empty without a list; WithNames then keeps the module column out instead of
  // marking used slots unknown.
  DecodedTrace Trace = DecodeTrace(Dump.Bank, Known);
  std::string Form =
      std::string(Dump.Text ? "hex text" : "binary") + (Dump.UpperOnly ? ", upper 128 bytes" : ", 256 bytes");
  if (Options.Json) {
    nlohmann::json Json = TraceJson(Trace, WithNames);
    Json["source"] = Options.DumpFile;
    Json["form"] = {{"text", Dump.Text}, {"upper_only", Dump.UpperOnly}};
    return Json.dump(2) + "\n";
  }
  return "CMOS trace from " + Options.DumpFile + " (" + Form + ")\n" + TraceText(Trace, WithNames, "  ");
}

}  // namespace peim::peisim
