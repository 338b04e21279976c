/*
 * Wraps one file descriptor whose reads and writes each name their offset, so no file position
 * carries over between calls. Open creates the object, and a move hands the descriptor on and
 * leaves -1 behind, so exactly one object closes it. Failed reads and ioctls are reported through
 * the result and errno, while failed or short writes throw.
 */
#include "tools/peisim/capture/device_file.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace peim::peisim {

std::optional<DeviceFile> DeviceFile::Open(const std::filesystem::path& Path, Access Mode, int& Error) {
  int Flags = (Mode == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  int Fd = ::open(Path.c_str(), Flags);
  if (Fd < 0) {
    Error = errno;
    return std::nullopt;
  }
  Error = 0;
  return DeviceFile(Path, Fd);
}

DeviceFile::DeviceFile(DeviceFile&& Other) noexcept
    : path_(std::move(Other.path_)), fd_(std::exchange(Other.fd_, -1)) {}

DeviceFile& DeviceFile::operator=(DeviceFile&& Other) noexcept {
  if (this != &Other) {
    // The descriptor held so far is closed before it is overwritten, or it would leak. The
    // self-move check keeps this from closing the one being kept.
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(Other.path_);
    fd_ = std::exchange(Other.fd_, -1);
  }
  return *this;
}

DeviceFile::~DeviceFile() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t DeviceFile::ReadAt(uint64_t Offset, void* Buffer, size_t Size) const {
  ssize_t Got = 0;
  // A call that a signal interrupts is repeated; a short count is returned as it is.
  do {
    Got = ::pread(fd_, Buffer, Size, static_cast<off_t>(Offset));
  } while (Got < 0 && errno == EINTR);
  return Got;
}

void DeviceFile::WriteAt(uint64_t Offset, const void* Buffer, size_t Size) const {
  ssize_t Put = 0;
  do {
    Put = ::pwrite(fd_, Buffer, Size, static_cast<off_t>(Offset));
  } while (Put < 0 && errno == EINTR);
  if (Put < 0) throw DeviceError(path_.string() + ": write at " + std::to_string(Offset) + ": " + std::strerror(errno));
  if (static_cast<size_t>(Put) != Size) {
    throw DeviceError(path_.string() + ": write at " + std::to_string(Offset) + ": short write");
  }
}

int DeviceFile::Control(unsigned long Request, void* Argument) const { return ::ioctl(fd_, Request, Argument); }

}  // namespace peim::peisim
