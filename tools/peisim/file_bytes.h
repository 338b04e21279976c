// Whole-file reads and atomic whole-file writes for the tool's inputs and the
// CMOS bank file. Errors are InputError lines naming the file.
#ifndef PEIM_TOOLS_PEISIM_FILE_BYTES_H_
#define PEIM_TOOLS_PEISIM_FILE_BYTES_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace peim::peisim {

// The bytes of a regular file; throws InputError when it is missing, a
// directory, unreadable, or larger than Limit bytes.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& Path, size_t Limit);

// A file the user asked a page or report to be written to: refused (InputError
// naming Option) when the name is empty, or when something other than a
// regular file stands there (a link, a FIFO, a device, a folder), or a file
// without write permission; a missing file is created. Checked before any
// work, so that a refusal leaves everything as it was.
void CheckOutputFile(const std::string& Option, const std::filesystem::path& Path);

// Replaces Path whole (sim::ReplaceFileAtomically), so Path holds either the
// old or the new content, never a part.
void WriteFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_FILE_BYTES_H_
