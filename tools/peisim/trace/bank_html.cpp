/*
 * Renders a trace bank and its decoded history as HTML fragments that a caller places in a page.
 * The grid and the change table work on raw bytes and ask the role lookup what each offset means,
 * while the history list works on decoded slots and takes its order and interval from the hang
 * summary. Grid and legend build their CSS class from the same role name, so one style rule
 * colours both. The functions only read their arguments and return text.
 */
#include "tools/peisim/trace/bank_html.h"

#include "tools/peisim/common/html_page.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/trace/bank_roles.h"
#include "tools/peisim/trace/hang_summary.h"

namespace peim::peisim {
namespace {

constexpr size_t kGridColumns = 16;
// Whole rows only: an upper half that is not a multiple of 16 bytes would lose its tail from the
// grid.
constexpr size_t kGridRows = kUpperBankBytes / kGridColumns;

// Label goes into the markup unescaped, so pass only plain literals; the module text is escaped
// because it lands in both an attribute and the body.
std::string SlotItem(const DecodedSlot& Slot, bool WithNames, const char* Label) {
  return "<li class=\"history-slot" + std::string(Slot.Number == 0 ? " current" : "") + "\" data-slot=\"" +
         std::to_string(Slot.Number) + "\" data-time=\"" + SlotTimeText(Slot) + "\" data-module=\"" +
         HtmlEscape(SlotModuleText(Slot, WithNames)) + "\">" + Label + " slot " + std::to_string(Slot.Number) +
         ": <b>" + HtmlEscape(SlotModuleText(Slot, WithNames)) + "</b> at " + SlotTimeText(Slot) +
         " <span class=\"mono\">(guid " + HexBytesText(Slot.GuidBytes) + ", checksum " + Hex(Slot.Checksum) +
         ", extra " + Hex(Slot.Extra) + ")</span></li>\n";
}

}  // namespace

std::string BankGridHtml(const TraceBank& Bank, const TraceBank* Before) {
  std::string Html = "<table class=\"bank-grid\">\n<tr><th></th>";
  for (size_t Column = 0; Column < kGridColumns; ++Column) Html += "<th>+" + Hex(Column, 1) + "</th>";
  Html += "</tr>\n";
  for (size_t Row = 0; Row < kGridRows; ++Row) {
    // Offsets are those of the whole bank, not of the grid: with the upper half starting at 0x80,
    // row 2 column 3 is byte 0xA3.
    const size_t RowStart = kUpperBankFirst + Row * kGridColumns;
    Html += "<tr><th>" + Hex(RowStart) + "</th>";
    for (size_t Column = 0; Column < kGridColumns; ++Column) {
      const size_t Index = RowStart + Column;
      const BankByteRole Byte = RoleOf(Index);
      // The null test must come first, since Before is optional; without it no cell is marked.
      const bool Changed = Before != nullptr && (*Before)[Index] != Bank[Index];
      std::string Title = Hex(Index) + " = " + Hex(Bank[Index]) + ": " + BankByteMeaning(Index);
      if (Changed) Title += " (was " + Hex((*Before)[Index]) + ")";
      // data-slot is left out for bytes that belong to no slot, which carry the slot number -1.
      Html += "<td class=\"cell role-" + std::string(BankRoleName(Byte.Role)) + (Changed ? " changed" : "") +
              "\" data-offset=\"" + Hex(Index) + "\" data-value=\"" + Hex(Bank[Index]) + "\" data-role=\"" +
              BankRoleName(Byte.Role) + "\"" +
              (Byte.Slot >= 0 ? " data-slot=\"" + std::to_string(Byte.Slot) + "\"" : std::string()) + " title=\"" +
              HtmlEscape(Title) + "\">" + HexBytesText(std::span(&Bank[Index], 1)) + "</td>";
    }
    Html += "</tr>\n";
  }
  return Html + "</table>\n";
}

std::string BankLegendHtml() {
  std::string Html = "<ul class=\"legend\">";
  // Casting the counter to a role needs the BankRole values to run from 0 without gaps.
  for (size_t R = 0; R < kBankRoleCount; ++R) {
    const char* Name = BankRoleName(static_cast<BankRole>(R));
    Html +=
        "<li data-role=\"" + std::string(Name) + "\"><span class=\"swatch role-" + Name + "\"></span>" + Name + "</li>";
  }
  return Html + "</ul>\n";
}

std::string HistoryHtml(const DecodedTrace& Trace, bool WithNames) {
  HangSummary Summary = SummariseHang(Trace);
  std::string Html = "<ol class=\"history\">\n";
  if (Summary.History.empty()) {
    Html += "<li class=\"note\">no history kept" + std::string(Trace.Flag == 0 ? " (not initialised)" : "") + "</li>\n";
  }
  // History holds indexes into Trace.Slots, already in the order to show; slot 0 is added after
  // them so that the list ends with the last entry.
  for (size_t S : Summary.History) Html += SlotItem(Trace.Slots[S], WithNames, "history");
  if (Summary.LastRecorded) {
    Html += SlotItem(Trace.Slots[0], WithNames, "last entry,");
  } else {
    Html += "<li class=\"note\">no last entry (slot 0 is clear)</li>\n";
  }
  Html += "</ol>\n";
  // Tests whether an interval exists, not its size, so an interval of 0 minutes is still printed.
  if (Summary.MinutesAfterPrevious) {
    Html += "<p class=\"interval\" data-minutes=\"" + std::to_string(*Summary.MinutesAfterPrevious) +
            "\">The last entry came " + IntervalText(*Summary.MinutesAfterPrevious) +
            " after the newest history entry" + (Summary.AcrossYearEnd ? ", across a year's end" : "") + ".</p>\n";
  }
  return Html;
}

std::string BankChangesHtml(const TraceBank& Before, const TraceBank& Bank) {
  std::string Rows;
  // Only the upper half is compared; a difference below it is not reported, and the text for an
  // empty result names just that range.
  for (size_t Index = kUpperBankFirst; Index < kUpperBankFirst + kUpperBankBytes; ++Index) {
    if (Before[Index] == Bank[Index]) continue;
    Rows += "<tr data-offset=\"" + Hex(Index) + "\"><td>" + Hex(Index) + "</td><td>" + Hex(Before[Index]) +
            "</td><td>" + Hex(Bank[Index]) + "</td><td>" + HtmlEscape(BankByteMeaning(Index)) + "</td></tr>\n";
  }
  if (Rows.empty()) return "<p class=\"bank-changes note\">No byte of 0x80-0xFF changed.</p>\n";
  return "<table class=\"figures "
         "bank-changes\">\n<tr><th>offset</th><th>before</th><th>after</th><th>meaning</th></tr>\n" +
         Rows + "</table>\n";
}

}  // namespace peim::peisim
