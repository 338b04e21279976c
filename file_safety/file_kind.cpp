/*
 * Turns a file's mode into the words and octal digits used in messages, by table lookup and
 * masking.
 */
#include "file_kind.h"

#include <sys/stat.h>

#include <cstdio>

namespace peim::file_safety {
namespace {

constexpr mode_t kPermissionBits = 07777;

struct FileKind {
  mode_t Type;
  const char* Name;
};
constexpr FileKind kFileKinds[] = {
    {S_IFREG, "a regular file"}, {S_IFIFO, "a FIFO"},      {S_IFCHR, "a character device"}, {S_IFBLK, "a block device"},
    {S_IFSOCK, "a socket"},      {S_IFDIR, "a directory"}, {S_IFLNK, "a symbolic link"},
};

}  // namespace

const char* FileKindName(mode_t Mode) {
  for (const auto& Kind : kFileKinds) {
    // The type bits form one code, not separate flags, so the whole masked field is compared.
    if ((Mode & S_IFMT) == Kind.Type) return Kind.Name;
  }
  return "not a regular file";
}

std::string NotARegularFile(mode_t Mode) { return "is " + std::string(FileKindName(Mode)) + ", not a regular file"; }

std::string OctalMode(mode_t Mode) {
  // The mask leaves at most four octal digits, so the text always fits.
  char Text[8];
  std::snprintf(Text, sizeof(Text), "%04o", static_cast<unsigned>(Mode & kPermissionBits));
  return Text;
}

}  // namespace peim::file_safety
