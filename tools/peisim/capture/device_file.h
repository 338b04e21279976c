// An open device file (or a stand-in for one) read and written at offsets, as
// Linux's /dev/port and /dev/cpu/N/msr are: the offset selects the port or the
// MSR. Owns the descriptor; failures are DeviceError lines naming the file.
#ifndef PEIM_TOOLS_PEISIM_DEVICE_FILE_H_
#define PEIM_TOOLS_PEISIM_DEVICE_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace peim::peisim {

// A source that failed while it was read; the capture reports that part as
// missing, with this message.
class DeviceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DeviceFile {
 public:
  enum class Access : uint8_t { ReadOnly, ReadWrite };

  // Opens Path; nullopt with Error set to errno when that fails.
  static std::optional<DeviceFile> Open(const std::filesystem::path& Path, Access Mode, int& Error);

  DeviceFile(DeviceFile&& Other) noexcept;
  DeviceFile& operator=(DeviceFile&& Other) noexcept;
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;
  ~DeviceFile();

  // One pread of Size bytes at Offset: the bytes read, fewer on a short read;
  // -1 with errno on an error.
  ssize_t ReadAt(uint64_t Offset, void* Buffer, size_t Size) const;
  // One pwrite; throws DeviceError unless all Size bytes were written.
  void WriteAt(uint64_t Offset, const void* Buffer, size_t Size) const;
  // One ioctl; its result, -1 with errno on an error.
  int Control(unsigned long Request, void* Argument) const;

  const std::filesystem::path& Path() const { return path_; }

 private:
  DeviceFile(std::filesystem::path Path, int Fd) : path_(std::move(Path)), fd_(Fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_DEVICE_FILE_H_
