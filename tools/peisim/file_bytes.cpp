#include "file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "input_error.h"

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
  std::filesystem::path Temporary = Path;
  Temporary += ".tmp." + std::to_string(::getpid());
  auto Fail = [&](const char* What) {
    std::string Reason = std::strerror(errno);
    ::unlink(Temporary.c_str());
    throw InputError(Path.string() + ": cannot write (" + What + "): " + Reason);
  };
  int Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) Fail("create");
  size_t Written = 0;
  while (Written < Bytes.size()) {
    ssize_t N = ::write(Fd, Bytes.data() + Written, Bytes.size() - Written);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      ::close(Fd);
      Fail("write");
    }
    Written += static_cast<size_t>(N);
  }
  if (::fsync(Fd) != 0) {
    ::close(Fd);
    Fail("sync");
  }
  if (::close(Fd) != 0) Fail("close");
  if (::rename(Temporary.c_str(), Path.c_str()) != 0) Fail("rename");
}

}  // namespace peim::peisim
