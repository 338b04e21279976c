// Whole-file input and atomic output for the packer: an output is written to a
// new temporary file beside it, flushed, and renamed over it, so that it holds
// either its old content or the whole new one.
#ifndef PEIM_TOOLS_FWPACK_ATOMIC_FILE_H_
#define PEIM_TOOLS_FWPACK_ATOMIC_FILE_H_

#include <filesystem>
#include <span>

#include "tools/fwpack/ffs_file.h"

namespace fwpack {

// Largest input the packer reads: a whole flash part.
constexpr size_t kMaxInputSize = 64 * 1024 * 1024;

// Throws std::runtime_error naming the file.
Bytes ReadWholeFile(const std::filesystem::path& Path);
void WriteFileAtomically(const std::filesystem::path& Path, std::span<const UINT8> Data);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_ATOMIC_FILE_H_
