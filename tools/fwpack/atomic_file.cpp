// Whole-file reads and atomic writes.
#include "tools/fwpack/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fwpack {

// Loads inputs whole and replaces outputs in one step. The two functions share no state and report
// failures as std::runtime_error with the path in the message. A read checks the file type and the
// size limit before it allocates. A write fills a temporary file, flushes and closes it, and
// renames it last, so earlier failures leave the target untouched.
Bytes ReadWholeFile(const std::filesystem::path& Path) {
  std::error_code Code;
  if (!std::filesystem::is_regular_file(Path, Code)) throw std::runtime_error(Path.string() + ": no such file");
  if (std::filesystem::file_size(Path, Code) > kMaxInputSize)
    throw std::runtime_error(Path.string() + ": larger than " + std::to_string(kMaxInputSize) + " bytes");
  std::ifstream In(Path, std::ios::binary);
  Bytes Data(static_cast<size_t>(std::filesystem::file_size(Path, Code)));
  In.read(reinterpret_cast<char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!In || Code) throw std::runtime_error(Path.string() + ": cannot read: " + std::strerror(errno));
  return Data;
}

void WriteFileAtomically(const std::filesystem::path& Path, std::span<const UINT8> Data) {
  // A bare file name has an empty parent path, hence ".". Staying in the target's directory
  // matters because rename cannot cross file systems.
  const std::filesystem::path Directory = Path.has_parent_path() ? Path.parent_path() : ".";
  std::string Name = Path.filename().string();
  Name.append(".XXXXXX");
  std::string Temporary = (Directory / Name).string();
  // Replaces the X's in place, so Temporary then holds the real name that unlink and rename use.
  const int Fd = ::mkstemp(Temporary.data());
  if (Fd < 0) throw std::runtime_error(Path.string() + ": cannot create a file beside it: " + std::strerror(errno));
  const auto Fail = [&](const char* What) {
    // Saved first, since close and unlink may overwrite errno.
    const std::string Reason = std::strerror(errno);
    ::close(Fd);
    ::unlink(Temporary.c_str());
    throw std::runtime_error(Path.string() + ": cannot write (" + What + "): " + Reason);
  };
  // write may accept fewer bytes than asked, so the loop resumes at Written.
  for (size_t Written = 0; Written < Data.size();) {
    const ssize_t Count = ::write(Fd, Data.data() + Written, Data.size() - Written);
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) Fail("write");
    Written += static_cast<size_t>(Count);
  }
  // mkstemp creates the file with owner-only access, so the mode is widened before the rename.
  if (::fchmod(Fd, 0644) != 0 || ::fsync(Fd) != 0) Fail("sync");
  // Does not go through Fail, which would close the descriptor a second time.
  if (::close(Fd) != 0) {
    ::unlink(Temporary.c_str());
    throw std::runtime_error(Path.string() + ": cannot write (close): " + std::strerror(errno));
  }
  if (::rename(Temporary.c_str(), Path.c_str()) != 0) {
    const std::string Reason = std::strerror(errno);
    ::unlink(Temporary.c_str());
    throw std::runtime_error(Path.string() + ": cannot write (rename): " + Reason);
  }
}

}  // namespace fwpack
