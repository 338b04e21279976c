/*
 * Finds, checks, locks, loads and replaces one bank file on a POSIX host. Open first follows links
 * to a final target, and the checks, the lock, the read and the later save all work on that
 * target. A kept bank is checked twice, before and after the lock is taken, and the lock then
 * lasts until the object is destroyed. Failures come back as false with a message that names the
 * path. Save relies on the target and access mode that Open stored.
 */
#include "bank_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "atomic_replace.h"

namespace peim::sim {
namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;
constexpr mode_t kLockFileMode = 0666;
constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kPermissionBits = 07777;
constexpr size_t kReadChunk = 4096;

struct FileKind {
  mode_t Type;
  const char* Name;
};
constexpr FileKind kFileKinds[] = {
    {S_IFIFO, "a FIFO"},    {S_IFCHR, "a character device"}, {S_IFBLK, "a block device"},
    {S_IFSOCK, "a socket"}, {S_IFDIR, "a directory"},        {S_IFLNK, "a symbolic link"},
};

// Compares the whole type field under S_IFMT, because the type codes share bits and testing single
// bits would confuse them.
const char* KindName(mode_t Mode) {
  for (const auto& Kind : kFileKinds) {
    if ((Mode & S_IFMT) == Kind.Type) return Kind.Name;
  }
  return "not a regular file";
}

// The mask leaves at most four octal digits, so the text fits the buffer: 0100444 becomes "0444".
std::string Octal(mode_t Mode) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "%04o", static_cast<unsigned>(Mode & kPermissionBits));
  return Text;
}

// A bare name such as "bank.bin" has an empty parent path, which system calls would reject, so "."
// stands in for it.
std::filesystem::path FolderOf(const std::filesystem::path& Path) {
  return Path.parent_path().empty() ? std::filesystem::path(".") : Path.parent_path();
}

// Follows Named through every symlink to the name of the file it stands for,
// which need not exist (a dangling link names the file to create).
bool Resolve(const std::filesystem::path& Named, std::filesystem::path& Target, std::string& Error) {
  std::filesystem::path Current = Named;
  for (int Hop = 0; Hop <= kMaxLinkHops; ++Hop) {
    struct stat Status = {};
    // A failed lstat also ends the walk with success: a missing name may be a file to create, and
    // Check reports other errors.
    if (::lstat(Current.c_str(), &Status) != 0 || !S_ISLNK(Status.st_mode)) {
      Target = Current;
      return true;
    }
    std::error_code Code;
    std::filesystem::path Link = std::filesystem::read_symlink(Current, Code);
    if (Code) {
      Error = Named.string() + ": cannot read the symbolic link " + Current.string() + ": " + Code.message();
      return false;
    }
    // A relative link counts from the folder that holds it: "a/b" pointing to "c" gives "a/c".
    Current = Link.is_absolute() ? Link : Current.parent_path() / Link;
  }
  Error = Named.string() + ": too many levels of symbolic links";
  return false;
}

// AT_EACCESS tests the effective user and group, which later opens and renames also use. Callers
// read errno after a false result.
bool CanWrite(const std::filesystem::path& Path, int Bits) {
  return ::faccessat(AT_FDCWD, Path.c_str(), Bits, AT_EACCESS) == 0;
}

}  // namespace

// The lock needs a file of its own: Save puts a new file under the bank's name, and a flock on the
// old one would not hold back a run that opens the new one.
std::filesystem::path BankLockPath(const std::filesystem::path& Target) {
  std::filesystem::path Lock = Target;
  Lock += ".lock";
  return Lock;
}

BankFile::~BankFile() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool BankFile::Open(const std::filesystem::path& Named, BankAccess Access, size_t Limit, std::string& Error,
                    const std::function<void(const std::filesystem::path&)>& OnWait) {
  named_ = Named;
  access_ = Access;
  if (Named.empty()) {
    Error = "empty file name";
    return false;
  }
  if (!Resolve(Named, target_, Error) || !Check(Access, Error)) return false;
  if (Access == BankAccess::Kept) {
    // Another run may have created or replaced the bank while this one waited.
    if (!Lock(Error, OnWait) || !Check(Access, Error)) return false;
  }
  return !existed_ || Access == BankAccess::Replaced || Read(Limit, Error);
}

bool BankFile::Check(BankAccess Access, std::string& Error) {
  std::string Who = ThroughLink() ? named_.string() + " (a link to " + target_.string() + ")" : named_.string();
  struct stat Status = {};
  // lstat, not stat, so a link placed at the target after Resolve is refused as a symbolic link.
  existed_ = ::lstat(target_.c_str(), &Status) == 0;
  std::filesystem::path Folder = FolderOf(target_);
  if (!existed_) {
    if (errno != ENOENT) {
      Error = Who + ": cannot read: " + std::strerror(errno);
      return false;
    }
    std::error_code Code;
    if (!std::filesystem::is_directory(Folder, Code)) {
      Error = Who + ": folder " + Folder.string() + " does not exist";
      return false;
    }
    if (Access == BankAccess::ReadOnly) {
      Error = Who + ": no such file";
      return false;
    }
    if (!CanWrite(Folder, W_OK | X_OK)) {
      Error = Who + ": cannot create it in folder " + Folder.string() + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (!S_ISREG(Status.st_mode)) {
    Error = Who + ": is " + std::string(KindName(Status.st_mode)) + ", not a regular file";
    return false;
  }
  if (Access == BankAccess::ReadOnly) return true;
  // Tested apart from CanWrite, since a privileged user passes access checks even on a file with
  // mode 0444.
  if ((Status.st_mode & kAnyWriteBit) == 0) {
    Error = Who + ": is read-only (mode " + Octal(Status.st_mode) +
            "), so it is not replaced; --cmos-readonly boots from it without saving";
    return false;
  }
  if (!CanWrite(target_, W_OK)) {
    Error = Who + ": cannot write: " + std::strerror(errno);
    return false;
  }
  // Replacement creates a temporary and renames it, so the folder must be writable as well as the
  // file.
  if (!CanWrite(Folder, W_OK | X_OK)) {
    Error = Who + ": cannot replace it in folder " + Folder.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool BankFile::Lock(std::string& Error, const std::function<void(const std::filesystem::path&)>& OnWait) {
  std::filesystem::path Path = BankLockPath(target_);
  lock_fd_ = ::open(Path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockFileMode);
  // flock also works on a read-only descriptor, so a lock file this user may only read still
  // serves.
  if (lock_fd_ < 0 && errno == EACCES) lock_fd_ = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (lock_fd_ < 0) {
    Error = "lock file " + Path.string() + ": " + (errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    return false;
  }
  struct stat Status = {};
  if (::fstat(lock_fd_, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    Error = "lock file " + Path.string() + ": is " + std::string(KindName(Status.st_mode)) + ", not a regular file";
    return false;
  }
  // The first try does not block, so OnWait is called once at most, and only when another holder
  // exists.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK && OnWait) OnWait(Path);
  while (::flock(lock_fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      Error = "lock file " + Path.string() + ": cannot lock: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool BankFile::Read(size_t Limit, std::string& Error) {
  int Fd = ::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat Status = {};
  if (Fd < 0 || ::fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    Error = named_.string() + ": cannot read: " + (Fd < 0 ? std::strerror(errno) : "not a regular file");
    if (Fd >= 0) ::close(Fd);
    return false;
  }
  bytes_.clear();
  uint8_t Chunk[kReadChunk];
  while (bytes_.size() <= Limit) {
    ssize_t N = ::read(Fd, Chunk, sizeof(Chunk));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      Error = named_.string() + ": cannot read: " + std::strerror(errno);
      ::close(Fd);
      return false;
    }
    if (N == 0) break;
    bytes_.insert(bytes_.end(), Chunk, Chunk + N);
  }
  ::close(Fd);
  // One byte beyond Limit is kept as the sign of an oversized file: with Limit 5000, two full
  // chunks give 8192 bytes, cut to 5001.
  if (bytes_.size() > Limit + 1) bytes_.resize(Limit + 1);
  return true;
}

bool BankFile::Save(std::span<const uint8_t> Bytes, std::string& Error) const {
  if (access_ == BankAccess::ReadOnly) {
    Error = named_.string() + ": opened read-only, not written";
    return false;
  }
  // Writing to the resolved target keeps the user's symlink in place, as the replacement itself
  // follows none.
  return ReplaceFileAtomically(target_, Bytes, Error);
}

}  // namespace peim::sim
