// The frame of the tool's HTML pages: one self-contained file with its style
// inline, no script, and nothing fetched from anywhere.
#ifndef PEIM_TOOLS_PEISIM_HTML_PAGE_H_
#define PEIM_TOOLS_PEISIM_HTML_PAGE_H_

#include <string>
#include <string_view>

namespace peim::peisim {

// Text safe in element content and in double-quoted attributes. Bytes that
// are not UTF-8 become U+FFFD, so that a page is always valid UTF-8.
std::string HtmlEscape(std::string_view Text);

// From the doctype to the opening <body>; Title is escaped here.
std::string HtmlPageStart(std::string_view Title);
std::string HtmlPageEnd();

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_HTML_PAGE_H_
