/*
 * Reads the list of known GUIDs that DecodeTrace matches slots against. ReadGuidList fetches the
 * bytes and ParseGuidList drops a byte order mark, refuses non-text content, then takes one entry
 * per line. The first bad line throws InputError, so a caller gets the whole list or none of it.
 */
#include "tools/peisim/trace/guid_list.h"

#include <sstream>

#include "tools/peisim/common/escapes.h"
#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/value_text.h"

namespace peim::peisim {
namespace {

constexpr size_t kMaxGuidListFile = 4 * 1024 * 1024;
constexpr size_t kGuidTextLength = 36;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

std::string Trim(std::string_view Text) {
  size_t Begin = Text.find_first_not_of(" \t\r");
  if (Begin == std::string_view::npos) return {};
  size_t End = Text.find_last_not_of(" \t\r");
  return std::string(Text.substr(Begin, End - Begin + 1));
}

// A GUID list is text: control bytes other than tab and line ends (a NUL
// above all) mean some other file was given.
// Skipped is how many bytes of the file come before Text.
void RequireText(std::string_view Text, const std::string& SourceName, size_t Skipped) {
  for (size_t I = 0; I < Text.size(); ++I) {
    auto U = static_cast<unsigned char>(Text[I]);
    // Bytes from 0x80 up pass, so names may hold non-ASCII characters.
    if ((U < kFirstPrintable && U != '\t' && U != '\n' && U != '\r') || U == kDelete) {
      throw InputError(SourceName + ": " + std::to_string(Skipped + Text.size()) + " bytes that are no text (byte " +
                       Hex(U) + " at offset " + std::to_string(Skipped + I) +
                       "); a GUID list holds lines of \"GUID name\"");
    }
  }
}

}  // namespace

std::vector<KnownGuid> ParseGuidList(std::string_view Text, const std::string& SourceName) {
  size_t FileSize = Text.size();
  Text = WithoutByteOrderMark(Text);
  // The length difference is what was stripped from the front, so reported offsets and sizes count
  // from the start of the file.
  RequireText(Text, SourceName, FileSize - Text.size());
  std::vector<KnownGuid> List;
  std::istringstream Lines{std::string(Text)};
  std::string Line;
  size_t LineNumber = 0;
  while (std::getline(Lines, Line)) {
    ++LineNumber;
    std::string_view View(Line);
    // The cut is made at the first '#' anywhere in the line, so a name cannot contain one.
    if (auto Hash = View.find('#'); Hash != std::string_view::npos) View = View.substr(0, Hash);
    // Trimming also removes the '\r' that getline leaves on lines ending in CR LF.
    std::string Content = Trim(View);
    if (Content.empty()) continue;
    std::string GuidPart = Content.substr(0, std::min(Content.size(), kGuidTextLength));
    auto Guid = ParseGuid(GuidPart);
    // The character after the 36 of the GUID must be a blank; otherwise a GUID with one digit too
    // many would pass, with that digit taken into the name.
    if (!Guid ||
        (Content.size() > kGuidTextLength && Content[kGuidTextLength] != ' ' && Content[kGuidTextLength] != '\t')) {
      throw InputError(AtLine(SourceName, LineNumber,
                              "malformed GUID \"" + Visible(Content.substr(0, Content.find_first_of(" \t"))) +
                                  "\" (expected \"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx name\")"));
    }
    std::string Name = Content.size() > kGuidTextLength ? Trim(Content.substr(kGuidTextLength)) : std::string();
    if (Name.empty()) throw InputError(AtLine(SourceName, LineNumber, "GUID without a name"));
    // Repeated GUIDs are not merged: two names for one GUID both end up in a matching slot's
    // Modules.
    List.push_back({*Guid, Name});
  }
  return List;
}

std::vector<KnownGuid> ReadGuidList(const std::filesystem::path& Path) {
  std::vector<uint8_t> Bytes = ReadInputBytes(Path, kMaxGuidListFile, "a GUID list");
  return ParseGuidList(std::string(Bytes.begin(), Bytes.end()), Path == "-" ? "standard input" : Path.string());
}

}  // namespace peim::peisim
