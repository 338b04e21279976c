// What a capture asks of the host it runs on, behind a seam so that tests can
// play another host without touching this one: who runs it, on which
// processor, whether the kernel is locked down, what kind of file each source
// path is, and the port device.
#ifndef PEIM_TOOLS_PEISIM_CAPTURE_HOST_H_
#define PEIM_TOOLS_PEISIM_CAPTURE_HOST_H_

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/peisim/capture/port_device.h"

namespace peim::peisim {

enum class PathKind : uint8_t {
  Missing,
  CharacterDevice,  // a device node: the machine itself
  Efivarfs,         // a folder with efivarfs mounted on it
  KernelFolder,     // any other folder of sysfs (efivarfs' place with nothing mounted there)
  Folder,           // an ordinary folder: a stand-in, or a copy from a disk image
  File,             // a regular file: a stand-in for a device
  Other,
};

constexpr const char* kX86_64Machine = "x86_64";

class CaptureHost {
 public:
  virtual ~CaptureHost() = default;
  virtual bool IsRoot() const = 0;
  virtual std::string Machine() const = 0;  // as uname -m prints it
  virtual bool LockedDown() const = 0;      // kernel lockdown forbids raw I/O-port access
  virtual PathKind Kind(const std::filesystem::path& Path) const = 0;
  // The ports behind Path; nullptr with Error = errno when it cannot be opened.
  virtual std::unique_ptr<PortDevice> OpenPorts(const std::filesystem::path& Path, int& Error) const = 0;
  virtual std::string HostName() const = 0;
  virtual std::string KernelRelease() const = 0;
  virtual std::time_t Now() const = 0;
};

// The Linux machine this runs on.
class LinuxHost final : public CaptureHost {
 public:
  bool IsRoot() const override;
  std::string Machine() const override;
  bool LockedDown() const override;
  PathKind Kind(const std::filesystem::path& Path) const override;
  std::unique_ptr<PortDevice> OpenPorts(const std::filesystem::path& Path, int& Error) const override;
  std::string HostName() const override;
  std::string KernelRelease() const override;
  std::time_t Now() const override;
};

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_CAPTURE_HOST_H_
