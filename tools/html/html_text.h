// Text for the tools' HTML pages, shared by peisim and fwpack: escaping, and
// the frame of one self-contained page (its style inline, no script, nothing
// fetched from anywhere).
#ifndef PEIM_TOOLS_HTML_HTML_TEXT_H_
#define PEIM_TOOLS_HTML_HTML_TEXT_H_

#include <string>
#include <string_view>

namespace peim::html {

// Text safe in element content and in double-quoted attributes. Bytes that
// are not UTF-8, and control characters but tab and line feed, become U+FFFD,
// so that a page is always valid UTF-8; a carriage return is dropped.
std::string Escape(std::string_view Text);

// From the doctype to the opening <body>; Title is escaped here, Style is the
// page's whole style sheet.
std::string PageStart(std::string_view Title, std::string_view Style);
std::string PageEnd();

}  // namespace peim::html

#endif  // PEIM_TOOLS_HTML_HTML_TEXT_H_
