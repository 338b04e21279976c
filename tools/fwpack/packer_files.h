// The packer's inputs and outputs, through the host tools' file handling
// (file_safety/): an input is read only when it is a regular file, without
// blocking on a FIFO; outputs are checked before any work (links written
// through, only a regular file with one link replaced, never an input or
// another output) and replaced atomically, keeping the replaced file's mode.
#ifndef PEIM_TOOLS_FWPACK_PACKER_FILES_H_
#define PEIM_TOOLS_FWPACK_PACKER_FILES_H_

#include <filesystem>
#include <span>
#include <vector>

#include "tools/fwpack/ffs_file.h"

namespace fwpack {

// Largest input the packer reads, and largest volume it writes: a whole flash
// part.
constexpr size_t kMaxInputSize = 64 * 1024 * 1024;

// The name standard input and output go by on the command line.
constexpr const char* kStandardStream = "-";

// Throws std::runtime_error naming the file; "-" reads standard input (to its
// end, at most kMaxInputSize bytes).
Bytes ReadWholeFile(const std::filesystem::path& Path);
// Throws std::runtime_error for the first output that may not be written;
// returns each output with its links followed, in order; "-" (standard
// output) comes back as an empty path. At most one output and one input may
// be "-".
std::vector<std::filesystem::path> CheckOutputs(std::span<const std::filesystem::path> Outputs,
                                                std::span<const std::filesystem::path> Inputs);
// Path as CheckOutputs returned it: an empty path writes standard output.
void WriteFileAtomically(const std::filesystem::path& Path, std::span<const UINT8> Data);
// True when one of Outputs is "-": the tool's own messages go to standard
// error then, so that standard output carries the file alone.
bool WritesStandardOutput(std::span<const std::filesystem::path> Outputs);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_PACKER_FILES_H_
