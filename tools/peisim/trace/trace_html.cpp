/*
 * Builds the post-hang page as one string and hands a finished page to the file writer.
 * TracePageHtml derives the hang summary from the trace, then appends the heading, the bank grid
 * and the history in reading order between the shared page start and end. WriteHtmlFile knows
 * nothing of traces and takes any finished text.
 */
#include "tools/peisim/trace/trace_html.h"

#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/html_page.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/trace/bank_html.h"
#include "tools/peisim/trace/hang_summary.h"

namespace peim::peisim {

std::string TracePageHtml(const TraceBank& Bank, const DecodedTrace& Trace, bool WithNames, const std::string& Source) {
  const HangSummary Summary = SummariseHang(Trace);
  // Bound before LastRecorded is looked at, so the trace must hold at least one slot even when
  // nothing was recorded.
  const DecodedSlot& Last = Trace.Slots[0];
  std::string Html = HtmlPageStart("peisim trace: " + Source);
  Html += "<header class=\"outcome summary\" id=\"summary\">\n<h1>Last module entered: <span id=\"last-module\">" +
          HtmlEscape(Summary.LastRecorded ? SlotModuleText(Last, WithNames) : "none recorded") + "</span>";
  if (Summary.LastRecorded) Html += " at <span id=\"last-time\">" + SlotTimeText(Last) + "</span>";
  Html += "</h1>\n<pre class=\"summary-text\">" + HtmlEscape(HangSummaryText(Trace, WithNames, "")) + "</pre>\n";
  Html += "<p class=\"note\">CMOS trace from <code>" + HtmlEscape(Source) + "</code>; the year is not kept.</p>\n";
  Html += "</header>\n<section class=\"bank\">\n<h2>CMOS bank 0x80-0xFF</h2>\n" + BankGridHtml(Bank) +
          BankLegendHtml() + "</section>\n";
  Html += "<section class=\"history-section\">\n<h2>History, oldest first</h2>\n" + HistoryHtml(Trace, WithNames) +
          "</section>\n";
  return Html + HtmlPageEnd();
}

void WriteHtmlFile(const std::string& Option, const std::string& File, const std::string& Page) {
  CheckOutputFile(Option, File);
  // Views the page's characters as bytes without copying them; the size leaves out the string's
  // terminator.
  WriteFileAtomically(File, std::span(reinterpret_cast<const uint8_t*>(Page.data()), Page.size()));
}

}  // namespace peim::peisim
