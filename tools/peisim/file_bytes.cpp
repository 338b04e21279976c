#include "file_bytes.h"

#include <unistd.h>

#include "file_safety/input_file.h"
#include "file_safety/link_target.h"
#include "file_safety/replace_file.h"
#include "input_error.h"

namespace peim::peisim {

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& Path, size_t Limit) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!file_safety::ReadInputFile(Path, Limit, Bytes, Error)) throw InputError(Error);
  return Bytes;
}

void CheckOutputFile(const std::string& Option, const std::filesystem::path& Path) {
  if (Path.empty()) throw InputError("argument " + Option + " \"\": expected a file name");
  std::error_code Error;
  const auto Status = std::filesystem::symlink_status(Path, Error);
  if (Error || !std::filesystem::exists(Status)) return;
  if (std::filesystem::is_symlink(Status))
    throw InputError(Option + " " + Path.string() + ": a symbolic link; name the file itself");
  if (!std::filesystem::is_regular_file(Status))
    throw InputError(Option + " " + Path.string() + ": not a regular file; it is left alone");
  if (::access(Path.c_str(), W_OK) != 0 ||
      (Status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
    throw InputError(Option + " " + Path.string() + ": not writable; it is left alone");
}

void WriteFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes) {
  std::filesystem::path Target;
  std::string Error;
  if (!file_safety::FollowLinks(Path, Target, Error) || !file_safety::ReplaceFileAtomically(Target, Bytes, Error))
    throw InputError(Error);
}

}  // namespace peim::peisim
