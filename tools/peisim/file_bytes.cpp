#include "file_bytes.h"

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

void WriteFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes) {
  std::filesystem::path Target;
  std::string Error;
  if (!file_safety::FollowLinks(Path, Target, Error) || !file_safety::ReplaceFileAtomically(Target, Bytes, Error))
    throw InputError(Error);
}

}  // namespace peim::peisim
