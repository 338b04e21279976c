/*
 * Answers a capture's questions about the running Linux machine through system calls and the
 * kernel's lockdown file. Nothing is cached, so each call asks the system afresh. Failures become
 * ordinary answers, such as an empty name or a missing path; OpenPorts instead returns null and
 * hands the error out through its parameter.
 */
#include "tools/peisim/capture/capture_host.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace peim::peisim {
namespace {

// Lists the modes with the one in force in brackets: "none [integrity] confidentiality".
constexpr const char* kLockdownFile = "/sys/kernel/security/lockdown";
constexpr const char* kLockdownOff = "[none]";

utsname Uname() {
  utsname Names{};
  if (::uname(&Names) != 0) return {};
  return Names;
}

}  // namespace

bool LinuxHost::IsRoot() const { return ::geteuid() == 0; }

std::string LinuxHost::Machine() const { return Uname().machine; }

// The bracketed mode decides: "[none] integrity confidentiality" is not locked down, "none
// [integrity] confidentiality" is. Text without a bracket counts as not locked down.
bool LinuxHost::LockedDown() const {
  std::ifstream In(kLockdownFile);
  if (!In) return false;  // no lockdown support in this kernel
  std::stringstream Modes;
  Modes << In.rdbuf();
  std::string Text = Modes.str();
  return Text.find('[') != std::string::npos && Text.find(kLockdownOff) == std::string::npos;
}

// stat follows symbolic links, so a link is classed by its target, and a path that cannot be
// examined for whatever reason counts as Missing.
PathKind LinuxHost::Kind(const std::filesystem::path& Path) const {
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) != 0) return PathKind::Missing;
  if (S_ISCHR(Status.st_mode)) return PathKind::CharacterDevice;
  if (S_ISREG(Status.st_mode)) return PathKind::File;
  if (!S_ISDIR(Status.st_mode)) return PathKind::Other;
  struct statfs FileSystem {};
  // Only folders get this far. If the file system query fails, the path still counts as an
  // ordinary folder.
  if (::statfs(Path.c_str(), &FileSystem) != 0) return PathKind::Folder;
  if (static_cast<unsigned long>(FileSystem.f_type) == EFIVARFS_MAGIC) return PathKind::Efivarfs;
  if (static_cast<unsigned long>(FileSystem.f_type) == SYSFS_MAGIC) return PathKind::KernelFolder;
  return PathKind::Folder;
}

std::unique_ptr<PortDevice> LinuxHost::OpenPorts(const std::filesystem::path& Path, int& Error) const {
  auto File = DeviceFile::Open(Path, DeviceFile::Access::ReadWrite, Error);
  if (!File) return nullptr;
  return std::make_unique<PortFile>(std::move(*File));
}

std::string LinuxHost::HostName() const { return Uname().nodename; }

std::string LinuxHost::KernelRelease() const { return Uname().release; }

std::time_t LinuxHost::Now() const { return std::time(nullptr); }

}  // namespace peim::peisim
