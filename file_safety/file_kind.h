// The kind of a file as every refusal names it ("a FIFO", "a directory"), so
// that both tools speak of a file that is not what they need in one way.
#ifndef PEIM_FILE_SAFETY_FILE_KIND_H_
#define PEIM_FILE_SAFETY_FILE_KIND_H_

#include <sys/types.h>

#include <string>

namespace peim::file_safety {

// "a FIFO", "a character device", "a block device", "a socket", "a
// directory", "a symbolic link", "a regular file"; "not a regular file" for
// any other type.
const char* FileKindName(mode_t Mode);

// "is a FIFO, not a regular file".
std::string NotARegularFile(mode_t Mode);

// A mode's permission bits as four octal digits ("0644").
std::string OctalMode(mode_t Mode);

}  // namespace peim::file_safety

#endif  // PEIM_FILE_SAFETY_FILE_KIND_H_
