/*
 * Loads input files whole under a size limit and replaces output files whole, with each failure
 * thrown as an InputError. CheckOutputFile is meant to run before a command's work,
 * WriteFileAtomically after it.
 */
#include "file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include "input_error.h"
#include "sim/atomic_replace.h"

namespace peim::peisim {

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& Path, size_t Limit) {
  std::error_code Error;
  // status follows links, so a link to a file is read as that file.
  auto Status = std::filesystem::status(Path, Error);
  if (Error || !std::filesystem::exists(Status)) throw InputError(Path.string() + ": cannot read: no such file");
  if (std::filesystem::is_directory(Status)) throw InputError(Path.string() + ": cannot read: is a directory");
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw InputError(Path.string() + ": cannot read: " + std::strerror(errno));
  std::vector<uint8_t> Bytes;
  char Chunk[4096];
  // The last, short read sets the stream's fail state but still delivers bytes, which gcount
  // reports. A file of 10000 bytes arrives as 4096, 4096 and 1808.
  while (In.read(Chunk, sizeof(Chunk)) || In.gcount() > 0) {
    Bytes.insert(Bytes.end(), Chunk, Chunk + In.gcount());
    // Tested per chunk, so an oversized file is given up at most one chunk past Limit.
    if (Bytes.size() > Limit) {
      throw InputError(Path.string() + ": larger than " + std::to_string(Limit) + " bytes");
    }
  }
  // Only bad() marks a read error; a normal end also sets the fail bit.
  if (In.bad()) throw InputError(Path.string() + ": cannot read: " + std::strerror(errno));
  return Bytes;
}

void CheckOutputFile(const std::string& Option, const std::filesystem::path& Path) {
  if (Path.empty()) throw InputError("argument " + Option + " \"\": expected a file name");
  std::error_code Error;
  // Does not follow a link, so the link itself can be refused.
  const auto Status = std::filesystem::symlink_status(Path, Error);
  if (Error || !std::filesystem::exists(Status)) return;
  if (std::filesystem::is_symlink(Status))
    throw InputError(Option + " " + Path.string() + ": a symbolic link; name the file itself");
  if (!std::filesystem::is_regular_file(Status))
    throw InputError(Option + " " + Path.string() + ": not a regular file; it is left alone");
  // Root passes access() even on a read-only file, so the owner's write bit is tested too.
  if (::access(Path.c_str(), W_OK) != 0 ||
      (Status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
    throw InputError(Option + " " + Path.string() + ": not writable; it is left alone");
}

void WriteFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes) {
  std::string Error;
  if (!sim::ReplaceFileAtomically(Path, Bytes, Error)) throw InputError(Error);
}

}  // namespace peim::peisim
