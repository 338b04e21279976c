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

// Throws std::runtime_error naming the file.
Bytes ReadWholeFile(const std::filesystem::path& Path);
// Throws std::runtime_error for the first output that may not be written;
// returns each output with its links followed, in order.
std::vector<std::filesystem::path> CheckOutputs(std::span<const std::filesystem::path> Outputs,
                                                std::span<const std::filesystem::path> Inputs);
// Path as CheckOutputs returned it.
void WriteFileAtomically(const std::filesystem::path& Path, std::span<const UINT8> Data);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_PACKER_FILES_H_
