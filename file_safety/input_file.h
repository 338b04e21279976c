// Reading an input whole without ever blocking or reading what is not a file:
// the name is opened non-blocking (a FIFO with no writer is refused at once,
// not waited on), and the open descriptor, not the name, is checked to be a
// regular file before one byte is read.
#ifndef PEIM_FILE_SAFETY_INPUT_FILE_H_
#define PEIM_FILE_SAFETY_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace peim::file_safety {

// The bytes of Path, a regular file (through links) of at most Limit bytes.
// False with Error "PATH: cannot read: WHY" ("no such file", "is a FIFO, not
// a regular file", ...) or "PATH: larger than LIMIT bytes".
bool ReadInputFile(const std::filesystem::path& Path, size_t Limit, std::vector<uint8_t>& Bytes, std::string& Error);

}  // namespace peim::file_safety

#endif  // PEIM_FILE_SAFETY_INPUT_FILE_H_
