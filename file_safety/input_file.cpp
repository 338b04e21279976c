/*
 * Reads a regular file into memory within a size limit. The limit is tested on the reported size,
 * before memory is reserved, and again on the bytes that actually arrive. Once the file is open,
 * each way out closes the descriptor.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_kind.h"

namespace peim::file_safety {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::string Reason(int Errno) { return Errno == ENOENT ? "no such file" : std::strerror(Errno); }

}  // namespace

bool ReadInputFile(const std::filesystem::path& Path, size_t Limit, std::vector<uint8_t>& Bytes, std::string& Error) {
  const std::string Name = Path.string();
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) {
    Error = Name + ": cannot read: " + Reason(errno);
    return false;
  }
  // Callers build their message from errno before this runs, so close cannot change the reported
  // reason.
  auto Fail = [&](const std::string& Why) {
    ::close(Fd);
    Error = Name + ": " + Why;
    return false;
  };
  struct stat Status = {};
  if (::fstat(Fd, &Status) != 0) return Fail("cannot read: " + Reason(errno));
  if (!S_ISREG(Status.st_mode)) return Fail("cannot read: " + NotARegularFile(Status.st_mode));
  const std::string TooLarge = "larger than " + std::to_string(Limit) + " bytes";
  if (static_cast<uint64_t>(Status.st_size) > Limit) return Fail(TooLarge);
  // Earlier contents are dropped only here; a failure during the loop leaves the part read so far
  // in Bytes.
  Bytes.clear();
  Bytes.reserve(static_cast<size_t>(Status.st_size));
  uint8_t Chunk[kReadChunk];
  for (;;) {
    const ssize_t Got = ::read(Fd, Chunk, sizeof(Chunk));
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return Fail("cannot read: " + Reason(errno));
    if (Got == 0) break;
    // The file may have grown since it was measured.
    if (Bytes.size() + static_cast<size_t>(Got) > Limit) return Fail(TooLarge);
    Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
  }
  ::close(Fd);
  return true;
}

}  // namespace peim::file_safety
