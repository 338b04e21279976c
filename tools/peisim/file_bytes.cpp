#include "file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "input_error.h"
#include "sim/atomic_replace.h"

namespace peim::peisim {

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& Path, size_t Limit) {
  std::error_code Error;
  auto Status = std::filesystem::status(Path, Error);
  if (Error || !std::filesystem::exists(Status)) throw InputError(Path.string() + ": cannot read: no such file");
  if (std::filesystem::is_directory(Status)) throw InputError(Path.string() + ": cannot read: is a directory");
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw InputError(Path.string() + ": cannot read: " + std::strerror(errno));
  std::vector<uint8_t> Bytes;
  char Chunk[4096];
  while (In.read(Chunk, sizeof(Chunk)) || In.gcount() > 0) {
    Bytes.insert(Bytes.end(), Chunk, Chunk + In.gcount());
    if (Bytes.size() > Limit) {
      throw InputError(Path.string() + ": larger than " + std::to_string(Limit) + " bytes");
    }
  }
  if (In.bad()) throw InputError(Path.string() + ": cannot read: " + std::strerror(errno));
  return Bytes;
}

void WriteFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes) {
  std::string Error;
  if (!sim::ReplaceFileAtomically(Path, Bytes, Error)) throw InputError(Error);
}

}  // namespace peim::peisim
