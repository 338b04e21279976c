// The backslash escapes of the tool's texts: read from the command line
// (\n \r \t \\ \xHH) and written wherever a text with control or non-ASCII
// bytes is shown on one line.
#ifndef PEIM_TOOLS_PEISIM_ESCAPES_H_
#define PEIM_TOOLS_PEISIM_ESCAPES_H_

#include <string>

namespace peim::peisim {

// Backslash escapes of the command line: \n \r \t \\ \xHH.
std::string Unescape(const std::string& Text, const std::string& What);
// The same escapes in UTF-8 text of the basic plane, as UCS-2: "\xHH" is the
// unit 0x00HH (so "\xE9" is U+00E9), every other character its own unit.
std::u16string UnescapeUcs2(const std::string& Text, const std::string& What);

// Text with \r, \n, \t, \\ and \xHH for every other control or non-ASCII byte.
std::string Visible(const std::string& Text);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_ESCAPES_H_
