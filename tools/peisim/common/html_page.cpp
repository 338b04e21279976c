/*
 * Wraps the shared HTML helpers and gives every page started here the same inline stylesheet. A
 * page is built as HtmlPageStart, then the caller's body with its texts passed through HtmlEscape,
 * then HtmlPageEnd. The class names in kStyle are a contract with the code that writes the bodies:
 * renaming one here silently drops the styling there. The role classes set only a background
 * colour, so one class can colour both a grid cell and a legend swatch. A changed cell is marked
 * by an outline with a negative offset, which is drawn inside the cell and leaves the grid's
 * layout as it was.
 */
#include "tools/peisim/common/html_page.h"

#include "tools/html/html_text.h"

namespace peim::peisim {
namespace {

// Colours of the bank's roles; the legend and the cells share them.
constexpr std::string_view kStyle = R"css(
body { font: 14px/1.4 "DejaVu Sans", Arial, sans-serif; margin: 16px; color: #1a1a1a; background: #fff; }
h1 { font-size: 20px; margin: 0 0 6px; } h2 { font-size: 18px; border-bottom: 1px solid #ccc; } h3 { font-size: 15px; }
code, .mono, .bank-grid td, .timeline li { font-family: "DejaVu Sans Mono", monospace; }
.outcome { padding: 8px 12px; border-radius: 4px; margin-bottom: 12px; }
.outcome.clean { background: #e3f4e1; border: 1px solid #5a9e52; }
.outcome.fault { background: #fbe3e1; border: 1px solid #c0392b; }
.faults li { color: #a01c10; font-weight: bold; }
.timeline { list-style: none; padding-left: 0; font-size: 12px; }
.timeline li { padding: 1px 6px; border-left: 4px solid #bbb; margin: 1px 0; white-space: pre-wrap; }
.timeline li.ev-module { border-color: #2e6fb7; font-weight: bold; }
.timeline li.ev-message { border-color: #8e44ad; background: #f6effa; }
.timeline li.ev-message.error { border-color: #c0392b; background: #fbe3e1; }
.timeline li.ev-notify { border-color: #d68910; }
.timeline li.ev-seed { border-color: #c0392b; font-weight: bold; }
.timeline li.ev-service { border-color: #7f8c8d; }
.bank-grid { border-collapse: collapse; font-size: 12px; }
.bank-grid th { font-weight: normal; color: #555; padding: 2px 4px; }
.bank-grid td { width: 28px; height: 22px; text-align: center; border: 1px solid #888; }
.bank-grid td.changed { outline: 3px solid #000; outline-offset: -3px; }
.role-flag { background-color: #f5b041; }
.role-count { background-color: #f7dc6f; }
.role-slot-guid { background-color: #85c1e9; }
.role-checksum { background-color: #bb8fce; }
.role-extra { background-color: #a3e4d7; }
.role-time { background-color: #82e0aa; }
.role-scratch { background-color: #d5d8dc; }
.role-unused { background-color: #ffffff; }
.legend { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: 12px; font-size: 12px; }
.legend .swatch { display: inline-block; width: 14px; height: 14px; border: 1px solid #888; vertical-align: middle; margin-right: 4px; }
.history { font-size: 13px; } .history li { margin: 2px 0; }
.history .current { font-weight: bold; }
table.figures { border-collapse: collapse; font-size: 12px; } table.figures td, table.figures th { border: 1px solid #ccc; padding: 2px 6px; text-align: left; }
.stack-bars text, .coverage-bars text { font: 11px "DejaVu Sans Mono", monospace; }
.stack-bars .budget, .coverage-bars .total { fill: #eee; stroke: #888; }
.stack-bars .peak { fill: #2e86c1; } .stack-bars .peak.over { fill: #c0392b; }
.coverage-bars .covered { fill: #28b463; }
.note { color: #555; font-size: 12px; }
)css";

}  // namespace

// Escape a text once only: a second pass turns the & of an entity into &amp; and the reader sees
// the entity's spelling.
std::string HtmlEscape(std::string_view Text) { return html::Escape(Text); }

// Title is handed on raw, so callers must not run it through HtmlEscape first.
std::string HtmlPageStart(std::string_view Title) { return html::PageStart(Title, kStyle); }

// Goes last, after the body, to close what HtmlPageStart opened.
std::string HtmlPageEnd() { return html::PageEnd(); }

}  // namespace peim::peisim
