// A file the user keeps between runs (the simulator's CMOS bank): the user's
// data. Opening it follows symlinks to the file they name, refuses anything
// but a regular file before reading it, refuses to replace a read-only file or
// one with other hard links, and for a kept file holds an advisory lock from
// load to save so that concurrent runs on one file take turns instead of
// losing each other's work.
#ifndef PEIM_FILE_SAFETY_LOCKED_FILE_H_
#define PEIM_FILE_SAFETY_LOCKED_FILE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace peim::file_safety {

enum class FileAccess : uint8_t {
  Kept,      // loaded if it exists, locked, saved back (created when missing)
  ReadOnly,  // loaded, never written, never locked; must exist
  Replaced,  // checked as Kept, but neither read nor locked: written whole without being loaded
};

class LockedFile {
 public:
  LockedFile() = default;
  // Releases the lock; a lock file this run created is removed unless the
  // file was saved (Keep): a refused or unsaved run leaves nothing behind.
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Resolves and checks Named, locks it (Kept), and reads at most Limit + 1
  // bytes of it (but Replaced). False with Error "PATH: WHY" when it cannot be
  // used. OnWait, when set, hears of a lock that another run holds, before
  // this one waits for it. ReadOnlyHint is added to the refusal of a
  // read-only file (what the user may do instead).
  bool Open(const std::filesystem::path& Named, FileAccess Access, size_t Limit, std::string& Error,
            const std::function<void(const std::filesystem::path& Lock)>& OnWait = {},
            const std::string& ReadOnlyHint = {});
  // Replaces the file with Bytes (not ReadOnly); the lock stays held, and the
  // lock file stays in place for the next run.
  bool Save(std::span<const uint8_t> Bytes, std::string& Error);

  const std::filesystem::path& Named() const { return named_; }
  // Named with every symlink followed; Named itself when it is no link.
  const std::filesystem::path& Target() const { return target_; }
  bool ThroughLink() const { return target_ != named_; }
  bool Existed() const { return existed_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  bool Check(FileAccess Access, const std::string& ReadOnlyHint, std::string& Error);
  bool Lock(std::string& Error, const std::function<void(const std::filesystem::path&)>& OnWait);
  bool Read(size_t Limit, std::string& Error);

  FileAccess access_ = FileAccess::ReadOnly;
  std::filesystem::path named_;
  std::filesystem::path target_;
  bool existed_ = false;
  std::vector<uint8_t> bytes_;
  int lock_fd_ = -1;
  bool lock_created_ = false;
  bool saved_ = false;
};

// The lock beside a kept file: "TARGET.lock".
std::filesystem::path LockPathOf(const std::filesystem::path& Target);

}  // namespace peim::file_safety

#endif  // PEIM_FILE_SAFETY_LOCKED_FILE_H_
