/*
 * Loads a file and later replaces it whole, with other runs kept out in between by an flock on a
 * file beside it. Open resolves links into target_, checks it, and for Kept access takes the lock,
 * checks again and reads into bytes_; Save then writes through ReplaceFileAtomically, and the
 * destructor drops the lock. The lock sits on its own file because a replacement puts a new inode
 * at target_, and later runs would not meet a lock on the old one. Open must succeed before Save.
 */
#include "locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "file_kind.h"
#include "link_target.h"
#include "replace_file.h"

namespace peim::file_safety {
namespace {

constexpr mode_t kLockFileMode = 0666;
constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr size_t kReadChunk = 4096;

bool CanWrite(const std::filesystem::path& Path, int Bits) {
  return ::faccessat(AT_FDCWD, Path.c_str(), Bits, AT_EACCESS) == 0;
}

bool SameInode(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

}  // namespace

std::filesystem::path LockPathOf(const std::filesystem::path& Target) {
  std::filesystem::path Lock = Target;
  Lock += ".lock";
  return Lock;
}

LockedFile::~LockedFile() {
  if (lock_fd_ < 0) return;
  // Removed while still held, so a run waiting on it sees it gone (Lock
  // checks the name still leads to the file it locked) and starts afresh.
  if (lock_created_ && !saved_) ::unlink(LockPathOf(target_).c_str());
  ::close(lock_fd_);
}

bool LockedFile::Open(const std::filesystem::path& Named, FileAccess Access, size_t Limit, std::string& Error,
                      const std::function<void(const std::filesystem::path&)>& OnWait,
                      const std::string& ReadOnlyHint) {
  named_ = Named;
  access_ = Access;
  if (Named.empty()) {
    Error = "empty file name";
    return false;
  }
  // Links are resolved first, so runs that reach one file through different links meet at the same
  // lock.
  if (!FollowLinks(Named, target_, Error) || !Check(Access, ReadOnlyHint, Error)) return false;
  if (Access == FileAccess::Kept) {
    // Another run may have created or replaced the file while this one waited.
    if (!Lock(Error, OnWait) || !Check(Access, ReadOnlyHint, Error)) return false;
  }
  // A missing file is a success with no bytes; ReadOnly does not get here without one, since Check
  // refuses it.
  return !existed_ || Access == FileAccess::Replaced || Read(Limit, Error);
}

bool LockedFile::Check(FileAccess Access, const std::string& ReadOnlyHint, std::string& Error) {
  std::string Who = ThroughLink() ? named_.string() + " (a link to " + target_.string() + ")" : named_.string();
  struct stat Status = {};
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
    if (Access == FileAccess::ReadOnly) {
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
    Error = Who + ": " + NotARegularFile(Status.st_mode);
    return false;
  }
  if (Access == FileAccess::ReadOnly) return true;
  // Tested on the mode bits because a rename needs no write permission on the file itself, and
  // root passes faccessat even on mode 0444, where 0444 & 0222 is 0.
  if ((Status.st_mode & kAnyWriteBit) == 0) {
    Error = Who + ": is read-only (mode " + OctalMode(Status.st_mode) + "), so it is not replaced" + ReadOnlyHint;
    return false;
  }
  if (Status.st_nlink > 1) {
    Error = Who + ": has " + std::to_string(Status.st_nlink) +
            " hard links, and replacing it would split it from the others; not replaced";
    return false;
  }
  if (!CanWrite(target_, W_OK)) {
    Error = Who + ": cannot write: " + std::strerror(errno);
    return false;
  }
  if (!CanWrite(Folder, W_OK | X_OK)) {
    Error = Who + ": cannot replace it in folder " + Folder.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// On true, lock_fd_ holds the lock, which lasts until the destructor closes it.
bool LockedFile::Lock(std::string& Error, const std::function<void(const std::filesystem::path&)>& OnWait) {
  std::filesystem::path Path = LockPathOf(target_);
  bool Told = false;
  for (;;) {
    lock_created_ = false;
    // O_EXCL shows whether this run created the file, which decides if the destructor may remove
    // it. O_NONBLOCK keeps a FIFO of that name from stalling the open, and O_NOFOLLOW makes the
    // second open fail with ELOOP on a link.
    lock_fd_ = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockFileMode);
    if (lock_fd_ >= 0) {
      lock_created_ = true;
    } else if (errno == EEXIST) {
      lock_fd_ = ::open(Path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      // flock also takes an exclusive lock on a read-only descriptor, so another user's lock file
      // of mode 0644 still serves.
      if (lock_fd_ < 0 && errno == EACCES)
        lock_fd_ = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (lock_fd_ < 0) {
      if (errno == ENOENT) continue;  // removed between the two opens
      Error = "lock file " + Path.string() + ": " + (errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
      return false;
    }
    struct stat Status = {};
    if (::fstat(lock_fd_, &Status) != 0 || !S_ISREG(Status.st_mode)) {
      Error = "lock file " + Path.string() + ": " + NotARegularFile(Status.st_mode);
      ::close(lock_fd_);
      lock_fd_ = -1;
      return false;
    }
    // Tried without blocking first so that OnWait can speak before the wait; Told outlives the
    // pass, so a retry on a new lock file stays quiet.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK && OnWait && !Told) OnWait(Path);
      Told = true;
      while (::flock(lock_fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
          Error = "lock file " + Path.string() + ": cannot lock: " + std::strerror(errno);
          return false;
        }
      }
    }
    // The run that held it may have removed it (it created it and saved
    // nothing): a lock on a removed file guards nothing, so take the new one.
    struct stat Now = {};
    if (::lstat(Path.c_str(), &Now) == 0 && SameInode(Now, Status)) return true;
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

bool LockedFile::Read(size_t Limit, std::string& Error) {
  int Fd = ::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat Status = {};
  // Checked again on the descriptor, since the name may lead to something else than it did at
  // Check's lstat.
  if (Fd < 0 || ::fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    Error = named_.string() + ": cannot read: " + (Fd < 0 ? std::strerror(errno) : NotARegularFile(Status.st_mode));
    if (Fd >= 0) ::close(Fd);
    return false;
  }
  bytes_.clear();
  uint8_t Chunk[kReadChunk];
  // One byte past Limit is enough to show the caller that the file is too big. With Limit 256, a
  // 256-byte file takes a second read that finds the end, while a 5000-byte one stops after a full
  // 4096-byte chunk and is cut to 257.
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
  if (bytes_.size() > Limit + 1) bytes_.resize(Limit + 1);
  return true;
}

bool LockedFile::Save(std::span<const uint8_t> Bytes, std::string& Error) {
  if (access_ == FileAccess::ReadOnly) {
    Error = named_.string() + ": opened read-only, not written";
    return false;
  }
  // Replacing target_, not named_, leaves a link the user named in place. saved_ then tells the
  // destructor to keep the lock file.
  saved_ = ReplaceFileAtomically(target_, Bytes, Error);
  return saved_;
}

}  // namespace peim::file_safety
