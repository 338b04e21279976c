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

// The bytes of a regular file (file_safety::ReadInputFile: opened without
// blocking, a FIFO, device or folder refused); throws InputError when it is
// missing, not a regular file, unreadable, or larger than Limit bytes.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& Path, size_t Limit);

// Standard input read to its end; throws InputError "standard input: more
// than LIMIT bytes, not WHAT" past Limit bytes, or when it cannot be read.
std::vector<uint8_t> ReadStandardInput(size_t Limit, const std::string& What);

// An input named on the command line: "-" is standard input, else a file as
// ReadFileBytes reads it. What names the kind of input for a refusal.
std::vector<uint8_t> ReadInputBytes(const std::filesystem::path& Path, size_t Limit, const std::string& What);

// A file the user asked a page or report to be written to: refused (InputError
// naming Option) when the name is empty, or when something other than a
// regular file stands there (a link, a FIFO, a device, a folder), or a file
// without write permission; a missing file is created. Checked before any
// work, so that a refusal leaves everything as it was.
// "-" is refused: standard output carries the command's report.
void CheckOutputFile(const std::string& Option, const std::filesystem::path& Path);

// Replaces Path whole (file_safety::ReplaceFileAtomically), so Path holds
// either the old or the new content, never a part; a symlink is written
// through to the file it names, anything but a regular file refused.
void WriteFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_FILE_BYTES_H_
