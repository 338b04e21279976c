/*
 * Renders boots as one HTML page in two phases. Boot() turns each record into a finished section
 * appended to sections_ and keeps only its number, level and fault texts in outcomes_. Finish()
 * builds the header from outcomes_, since the verdict at the top depends on boots drawn after it
 * would have been written, and then puts the sections and the coverage below. Boot() therefore has
 * to run for each boot, in display order, before Finish(). The report is held by reference and
 * must outlive the page object.
 */
#include "tools/peisim/reports/boot_html.h"

#include <algorithm>

#include "tools/peisim/common/html_page.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/reports/report_terms.h"
#include "tools/peisim/trace/bank_html.h"

namespace peim::peisim {
namespace {

// The stack and coverage bars: a label column, then the bar drawn to scale.
constexpr int kLabelWidth = 300;
// Full scale in pixels: the largest value of a chart is drawn this wide.
constexpr int kBarWidth = 420;
constexpr int kBarHeight = 16;
constexpr int kRowHeight = 24;
constexpr int kFigureGap = 8;

std::string LevelNumberText(const std::optional<uint8_t>& Level) {
  return Level ? std::to_string(*Level) : std::string("not written");
}

// Tests the same two image conditions as ImageRecord::Finding(), so the list is non-empty exactly
// when BootFaulted() is true; change them together. A peak equal to the budget is no fault. The
// texts are plain, and the callers escape them.
std::vector<std::string> FaultsOf(const BootRecord& Boot) {
  std::vector<std::string> Faults;
  for (const auto& Fault : Boot.Faults) Faults.push_back("platform fault " + Fault.Kind + ": " + Fault.Detail);
  if (Boot.Image) {
    if (Boot.Image->PeakStack > Boot.Image->StackBudget) {
      Faults.push_back("stack over budget: " + std::to_string(Boot.Image->PeakStack) + " of " +
                       std::to_string(Boot.Image->StackBudget) + " bytes");
    }
    if (Boot.Image->ResidueBytes != 0) {
      Faults.push_back("seed residue: " + std::to_string(Boot.Image->ResidueBytes) +
                       " bytes unlike a run with the "
                       "complemented seed");
    }
  }
  return Faults;
}

std::string TimelineHtml(const BootRecord& Boot) {
  std::string Html = "<ol class=\"timeline\">\n";
  for (const auto& Entry : Boot.Timeline) {
    // Kind is written unescaped as part of a class name and as an attribute, so it has to stay a
    // plain word such as those BuildTimeline sets. Text is free text and is escaped.
    Html += "<li class=\"ev ev-" + Entry.Kind + (Entry.Error ? " error" : "") + "\" data-kind=\"" + Entry.Kind + "\">" +
            HtmlEscape(Entry.Text) + "</li>\n";
  }
  return Html + "</ol>\n";
}

// Draws one row of a chart. The widths are pixels, already scaled by the caller. Data is inserted
// raw as attributes, so the caller escapes the values in it, while Label and Figure are escaped
// here. The back rectangle comes first because SVG paints in document order and the front one must
// cover it.
std::string Bar(const std::string& Group, const std::string& Data, int Row, const std::string& Label,
                const std::string& BackClass, double BackWidth, const std::string& FrontClass, double FrontWidth,
                const std::string& Figure) {
  // Half the gap lies above the bar: row 2 gives Y = 2 * 24 + 4 = 52, so its bar spans 52 to 68
  // and the next starts at 76.
  const int Y = Row * kRowHeight + kFigureGap / 2;
  // Rounds a non-negative width to the nearest pixel, 157.5 to 158; the cast alone would truncate.
  auto Px = [](double Value) { return std::to_string(static_cast<long>(Value + 0.5)); };
  return "<g class=\"" + Group + "\" " + Data + ">" + "<text x=\"0\" y=\"" + std::to_string(Y + kBarHeight - 4) +
         "\">" + HtmlEscape(Label) + "</text>" + "<rect class=\"" + BackClass + "\" x=\"" +
         std::to_string(kLabelWidth) + "\" y=\"" + std::to_string(Y) + "\" width=\"" + Px(BackWidth) + "\" height=\"" +
         std::to_string(kBarHeight) + "\"/>" + "<rect class=\"" + FrontClass + "\" x=\"" + std::to_string(kLabelWidth) +
         "\" y=\"" + std::to_string(Y) + "\" width=\"" + Px(FrontWidth) + "\" height=\"" + std::to_string(kBarHeight) +
         "\"/>" + "<text class=\"figure\" x=\"" + std::to_string(kLabelWidth + kBarWidth + kFigureGap) + "\" y=\"" +
         std::to_string(Y + kBarHeight - 4) + "\">" + HtmlEscape(Figure) + "</text></g>\n";
}

std::string SvgOpen(const std::string& Class, size_t Rows, const std::string& Label) {
  // The extra 200 pixels hold the figure text, which starts at 300 + 420 + 8 = 728 in a drawing
  // 920 wide.
  const int Width = kLabelWidth + kBarWidth + 200;
  // Must match the row positions Bar() computes: three rows give 80 pixels, and the last bar ends
  // at 68.
  const size_t Height = Rows * kRowHeight + kFigureGap;
  return "<svg class=\"" + Class + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(Width) +
         "\" height=\"" + std::to_string(Height) + "\" role=\"img\" aria-label=\"" + HtmlEscape(Label) + "\">\n";
}

std::string StackHtml(const ImageRecord& Image) {
  // Starting from the budget keeps its bar on the scale even when every call stays below it. All
  // rows share this scale, so they can be compared. With a budget of 4096 and a largest peak of
  // 8192, the budget bar is 210 pixels wide and that peak 420.
  size_t Largest = Image.StackBudget;
  for (const auto& Call : Image.Calls) Largest = std::max(Largest, Call.PeakStack);
  // Largest is zero only when the budget and all peaks are zero; the bars then have no width and
  // nothing is divided by zero.
  const double Scale = Largest == 0 ? 0 : static_cast<double>(kBarWidth) / static_cast<double>(Largest);
  std::string Html = "<h3>Stack of each call against the budget</h3>\n<p>Firmware image <code>" +
                     HtmlEscape(Image.File) + "</code> on the emulated CPU: peak stack " +
                     std::to_string(Image.PeakStack) + " of " + std::to_string(Image.StackBudget) + " bytes, " +
                     std::to_string(Image.Instructions) + " instructions.</p>\n";
  Html += SvgOpen("stack-bars", Image.Calls.size(), "peak stack of each call against the budget");
  for (size_t I = 0; I < Image.Calls.size(); ++I) {
    const ImageCallRecord& Call = Image.Calls[I];
    // A call over budget has a front bar longer than the budget bar and hides it, so the separate
    // class is what marks it.
    const bool Over = Call.PeakStack > Image.StackBudget;
    Html += Bar("stack-bar",
                "data-call=\"" + HtmlEscape(Call.What) + "\" data-peak=\"" + std::to_string(Call.PeakStack) +
                    "\" data-budget=\"" + std::to_string(Image.StackBudget) + "\"",
                static_cast<int>(I), Call.What, "budget", static_cast<double>(Image.StackBudget) * Scale,
                Over ? "peak over" : "peak", static_cast<double>(Call.PeakStack) * Scale,
                std::to_string(Call.PeakStack) + " / " + std::to_string(Image.StackBudget) + " bytes");
  }
  Html +=
      "</svg>\n<table class=\"figures stack-figures\">\n<tr><th>call</th><th>status</th><th>instructions</th>"
      "<th>peak stack</th><th>painted</th><th>stack pointer</th><th>deepest at RVA</th><th>seed residue</th></tr>\n";
  for (const auto& Call : Image.Calls) {
    Html += "<tr><td>" + HtmlEscape(Call.What) + "</td><td>" + StatusName(Call.Status) + "</td><td>" +
            std::to_string(Call.Instructions) + "</td><td>" + std::to_string(Call.PeakStack) + "</td><td>" +
            std::to_string(Call.PaintedStack) + "</td><td>" + std::to_string(Call.StackPointerDepth) + "</td><td>" +
            Hex(Call.DeepestRva) + "</td><td>" + HtmlEscape(Call.ResidueBytes == 0 ? "none" : Call.Residue) +
            "</td></tr>\n";
  }
  return Html + "</table>\n";
}

// Unlike the stack chart, each function's back bar has full width whatever its block count, so the
// bars compare shares covered and not sizes.
std::string CoverageHtml(const emu::ImageCoverage& Coverage) {
  std::string Html = "<section class=\"coverage\">\n<h2>Coverage of the image</h2>\n<p>" +
                     std::to_string(Coverage.CoveredFunctions()) + " of " + std::to_string(Coverage.Functions.size()) +
                     " functions and " + std::to_string(Coverage.CoveredBlocks()) + " of " +
                     std::to_string(Coverage.TotalBlocks()) + " basic blocks ran, over every boot of the run.</p>\n";
  Html += SvgOpen("coverage-bars", Coverage.Functions.size(), "basic blocks run, by function");
  for (size_t I = 0; I < Coverage.Functions.size(); ++I) {
    const emu::FunctionCoverage& Function = Coverage.Functions[I];
    const size_t Total = Function.Blocks.size();
    const size_t Covered = Function.CoveredBlocks();
    // Three of eight blocks give 420 * 3 / 8 = 157.5 pixels. A function without blocks gets an
    // empty front bar instead of a division by zero.
    const double Front = Total == 0 ? 0 : kBarWidth * static_cast<double>(Covered) / static_cast<double>(Total);
    Html += Bar("coverage-bar",
                "data-function=\"" + HtmlEscape(Function.Function.Name) + "\" data-covered=\"" +
                    std::to_string(Covered) + "\" data-blocks=\"" + std::to_string(Total) + "\"",
                static_cast<int>(I), Function.Function.Name, "total", kBarWidth, "covered", Front,
                std::to_string(Covered) + " / " + std::to_string(Total) + " blocks");
  }
  return Html + "</svg>\n</section>\n";
}

}  // namespace

// Everything needed from the record is turned into text or copied into the outcome here, which is
// why no reference to it has to be kept.
void BootHtmlPage::Boot(const BootRecord& Record) {
  BootOutcome Outcome{Record.Number, DecidedLevel(Record), FaultsOf(Record)};
  std::string& Html = sections_;
  Html += "<section class=\"boot\" id=\"boot-" + std::to_string(Record.Number) + "\" data-boot=\"" +
          std::to_string(Record.Number) + "\">\n<h2>Boot " + std::to_string(Record.Number) + "</h2>\n";
  Html += "<p class=\"boot-outcome\">" + ClockText(Record.Clock) + ": level <b class=\"level\">" +
          LevelNumberText(Outcome.Level) + "</b> (" + HtmlEscape(LevelText(Record)) + "), PCD holds " +
          (Record.PcdFinal ? std::to_string(*Record.PcdFinal) : std::string("undefined")) +
          (Record.SeedHob() != nullptr ? ", seed HOB published" : ", no seed HOB") + ".</p>\n";
  if (!Outcome.Faults.empty()) {
    Html += "<ul class=\"faults\">\n";
    for (const auto& Fault : Outcome.Faults) Html += "<li class=\"fault\">" + HtmlEscape(Fault) + "</li>\n";
    Html += "</ul>\n";
  }
  Html += "<h3>Timeline</h3>\n" + TimelineHtml(Record);
  Html += "<h3>CMOS bank 0x80-0xFF after the boot</h3>\n" + BankGridHtml(Record.CmosAfter, &Record.CmosBefore) +
          BankLegendHtml() + "<p class=\"note\">Outlined cells changed during this boot.</p>\n";
  Html += "<h3>Trace history, oldest first</h3>\n" + HistoryHtml(Record.Trace, true);
  Html += "<h3>Change of the bank over this boot</h3>\n" + BankChangesHtml(Record.CmosBefore, Record.CmosAfter);
  // Image is set only when the module ran as its firmware image; other boots have no stack figures
  // to draw.
  if (Record.Image) Html += StackHtml(*Record.Image);
  Html += "</section>\n";
  // Moved only at the end, because the level and faults are read from Outcome while the section is
  // written.
  outcomes_.push_back(std::move(Outcome));
}

// Changes no state, so it can be called again, or between boots for a page of those drawn so far.
std::string BootHtmlPage::Finish(const std::optional<emu::ImageCoverage>& Coverage,
                                 const std::string& CoverageNote) const {
  // Read here and not in the constructor, so Setup must be non-null by the time the page is
  // finished.
  const Scenario& Setup = *report_.Setup;
  std::vector<std::string> Faults;
  for (const auto& Outcome : outcomes_) {
    // The header mixes the faults of all boots, so each gets its boot number in front.
    for (const auto& Fault : Outcome.Faults) Faults.push_back("boot " + std::to_string(Outcome.Number) + ": " + Fault);
  }
  std::string Levels;
  for (const auto& Outcome : outcomes_) {
    const std::string Level = LevelNumberText(Outcome.Level);
    if (Levels.find(Level) == std::string::npos) Levels += (Levels.empty() ? "" : ", ") + Level;
  }
  std::string Html = HtmlPageStart("peisim boot: " + Setup.Name);
  // Image findings count here as well as platform faults: a single stack over budget is enough to
  // head the page FAULT.
  Html += "<header class=\"outcome " + std::string(Faults.empty() ? "clean" : "fault") + "\" id=\"outcome\">\n";
  Html += "<h1>" + std::string(Faults.empty() ? "Clean" : "FAULT") + ": scenario " + HtmlEscape(Setup.Name) + ", " +
          std::to_string(outcomes_.size()) + " boot" + (outcomes_.size() == 1 ? "" : "s") + "</h1>\n";
  if (!Faults.empty()) {
    Html += "<ul class=\"faults\">\n";
    for (const auto& Fault : Faults) Html += "<li class=\"fault\">" + HtmlEscape(Fault) + "</li>\n";
    Html += "</ul>\n";
  }
  Html += "<p>Level <b id=\"level\">" + HtmlEscape(Levels) + "</b>";
  if (!Setup.Description.empty()) Html += " &mdash; " + HtmlEscape(Setup.Description);
  Html += "</p>\n</header>\n";
  // Already HTML with its texts escaped, so it must not be escaped again.
  Html += sections_;
  // The note stands in for missing coverage and is ignored when coverage was measured; with
  // neither, the page ends after the boots.
  if (Coverage) {
    Html += CoverageHtml(*Coverage);
  } else if (!CoverageNote.empty()) {
    Html += "<p class=\"note\">" + HtmlEscape(CoverageNote) + "</p>\n";
  }
  return Html + HtmlPageEnd();
}

}  // namespace peim::peisim
