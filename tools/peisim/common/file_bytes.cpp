/*
 * Reads whole inputs into memory under a byte limit and puts whole results on disk, turning each
 * refusal into an InputError. ReadInputBytes picks standard input or a file. For output, a command
 * calls CheckOutputFile before its work and WriteFileAtomically at the end.
 */
#include "tools/peisim/common/file_bytes.h"

#include <unistd.h>

#include <cstdio>

#include "file_safety/input_file.h"
#include "file_safety/link_target.h"
#include "file_safety/replace_file.h"
#include "tools/peisim/common/input_error.h"

namespace peim::peisim {

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& Path, size_t Limit) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!file_safety::ReadInputFile(Path, Limit, Bytes, Error)) throw InputError(Error);
  return Bytes;
}

std::vector<uint8_t> ReadStandardInput(size_t Limit, const std::string& What) {
  std::vector<uint8_t> Bytes;
  uint8_t Buffer[4096];
  size_t Got = 0;
  // fread returns 0 both at the end and on an error, so ferror after the loop has to tell them
  // apart.
  while ((Got = std::fread(Buffer, 1, sizeof(Buffer), stdin)) > 0) {
    // Tested before the insert, so Bytes never grows past Limit; input of exactly Limit bytes is
    // accepted.
    if (Bytes.size() + Got > Limit)
      throw InputError("standard input: more than " + std::to_string(Limit) + " bytes, not " + What);
    Bytes.insert(Bytes.end(), Buffer, Buffer + Got);
  }
  if (std::ferror(stdin)) throw InputError("standard input: cannot read");
  return Bytes;
}

std::vector<uint8_t> ReadInputBytes(const std::filesystem::path& Path, size_t Limit, const std::string& What) {
  return Path == "-" ? ReadStandardInput(Limit, What) : ReadFileBytes(Path, Limit);
}

void CheckOutputFile(const std::string& Option, const std::filesystem::path& Path) {
  if (Path.empty()) throw InputError("argument " + Option + " \"\": expected a file name");
  if (Path == "-") throw InputError(Option + " -: standard output carries the report; give a file name");
  std::error_code Error;
  // symlink_status looks at the link itself; status would follow it and the link test below could
  // not fire.
  const auto Status = std::filesystem::symlink_status(Path, Error);
  if (Error || !std::filesystem::exists(Status)) return;
  if (std::filesystem::is_symlink(Status))
    throw InputError(Option + " " + Path.string() + ": a symbolic link; name the file itself");
  if (!std::filesystem::is_regular_file(Status))
    throw InputError(Option + " " + Path.string() + ": not a regular file; it is left alone");
  // access() grants root nearly everything, so the owner's write bit is tested as well and a
  // read-only file stays protected from root too.
  if (::access(Path.c_str(), W_OK) != 0 ||
      (Status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
    throw InputError(Option + " " + Path.string() + ": not writable; it is left alone");
}

void WriteFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes) {
  std::filesystem::path Target;
  std::string Error;
  // The replacement works on Target, so FollowLinks has to succeed first; either failure ends in
  // the one throw below.
  if (!file_safety::FollowLinks(Path, Target, Error) || !file_safety::ReplaceFileAtomically(Target, Bytes, Error))
    throw InputError(Error);
}

}  // namespace peim::peisim
