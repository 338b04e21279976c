/*
 * Writes new content to a temporary in the target's folder, then renames it over the target, so a
 * reader finds one whole version. ReplaceFileAtomically creates the temporary, gives it mode and
 * owner, writes, syncs, closes, renames and syncs the folder; its Fail helper removes the
 * temporary when a step up to the rename fails. SignalCleanup and the handler share
 * g_TemporaryPath and g_TemporaryArmed with it, and as these are process-wide, one replacement
 * must end before another begins.
 */
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "file_kind.h"

namespace peim::file_safety {
namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;
constexpr const char* kTemporarySuffix = ".tmp.XXXXXX";
constexpr std::array<int, 3> kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};

// The temporary a signal handler must remove: a fixed buffer, since the
// handler may only make async-signal-safe calls.
char g_TemporaryPath[PATH_MAX];
// Tells the handler that g_TemporaryPath names a real temporary; before mkostemp succeeds the
// buffer may hold an old or unfinished name.
volatile sig_atomic_t g_TemporaryArmed = 0;

// Once the default action is back, raising the signal again ends the process by that same signal,
// so its parent can tell why.
extern "C" void RemoveTemporaryAndDie(int Signal) {
  if (g_TemporaryArmed != 0) ::unlink(g_TemporaryPath);
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

// Installs the cleanup handler for the temporary's lifetime (not over a
// signal the caller ignores) and blocks those signals in the short steps
// that create and rename the temporary, so it never exists unarmed.
class SignalCleanup {
 public:
  SignalCleanup() {
    sigemptyset(&set_);
    struct sigaction Action = {};
    Action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&Action.sa_mask);
    for (size_t I = 0; I < kCleanupSignals.size(); ++I) {
      sigaddset(&set_, kCleanupSignals[I]);
      sigaction(kCleanupSignals[I], nullptr, &previous_[I]);
      if (previous_[I].sa_handler != SIG_IGN) sigaction(kCleanupSignals[I], &Action, nullptr);
    }
  }
  ~SignalCleanup() {
    g_TemporaryArmed = 0;
    for (size_t I = 0; I < kCleanupSignals.size(); ++I) sigaction(kCleanupSignals[I], &previous_[I], nullptr);
  }
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

  // Saves the current mask for Unblock to put back, so the pair must not nest: a second Block
  // would save the blocked mask.
  void Block() { sigprocmask(SIG_BLOCK, &set_, &unblocked_); }
  void Unblock() { sigprocmask(SIG_SETMASK, &unblocked_, nullptr); }

 private:
  sigset_t set_;
  sigset_t unblocked_;
  std::array<struct sigaction, kCleanupSignals.size()> previous_{};
};

// The umask can be read only by setting it, hence the zero that is replaced at once.
mode_t CurrentUmask() {
  mode_t Mask = ::umask(0);
  ::umask(Mask);
  return Mask;
}

bool WriteAll(int Fd, std::span<const uint8_t> Bytes) {
  size_t Written = 0;
  while (Written < Bytes.size()) {
    ssize_t N = ::write(Fd, Bytes.data() + Written, Bytes.size() - Written);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      // A write of nothing sets no errno, so one is supplied for Fail to report.
      if (N == 0) errno = EIO;
      return false;
    }
    Written += static_cast<size_t>(N);
  }
  return true;
}

// Gives the temporary the replaced file's owner (only where the system allows
// it: root, or a group the user belongs to) and mode.
bool TakeOver(int Fd, const struct stat& Old, bool Existed) {
  if (Existed && (Old.st_uid != ::geteuid() || Old.st_gid != ::getegid())) {
    if (::fchown(Fd, Old.st_uid, Old.st_gid) != 0) (void)::fchown(Fd, static_cast<uid_t>(-1), Old.st_gid);
  }
  // Mode comes after owner because a chown may clear the set-user-ID and set-group-ID bits.
  return ::fchmod(Fd, Old.st_mode & kPermissionBits) == 0;
}

// A rename is a change to the folder, which needs a sync of its own to outlast a crash.
bool SyncFolder(const std::filesystem::path& Folder) {
  int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return false;
  bool Synced = ::fsync(Fd) == 0;
  ::close(Fd);
  return Synced;
}

}  // namespace

std::string ReplaceRefusal(const std::filesystem::path& Path) {
  struct stat Status = {};
  if (::lstat(Path.c_str(), &Status) != 0) return {};
  if (!S_ISREG(Status.st_mode)) return Path.string() + ": " + NotARegularFile(Status.st_mode) + "; not replaced";
  if (Status.st_nlink > 1) {
    return Path.string() + ": has " + std::to_string(Status.st_nlink) +
           " hard links, and replacing it would split it from the others; not replaced";
  }
  return {};
}

bool ReplaceFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes, std::string& Error) {
  std::filesystem::path Folder = Path.parent_path().empty() ? "." : Path.parent_path();
  std::string Template = (Folder / Path.filename()).string() + kTemporarySuffix;
  // The >= leaves room for the final NUL, which the memcpy below copies too.
  if (Template.size() >= sizeof(g_TemporaryPath)) {
    Error = Path.string() + ": cannot write (create): name too long";
    return false;
  }
  if (std::string Refusal = ReplaceRefusal(Path); !Refusal.empty()) {
    Error = Refusal;
    return false;
  }
  struct stat Old = {};
  bool Existed = ::lstat(Path.c_str(), &Old) == 0 && S_ISREG(Old.st_mode);
  // mkostemp creates with mode 0600, so a new file needs its mode worked out: 0666 under umask 022
  // gives 0644.
  if (!Existed) Old.st_mode = kNewFileMode & ~CurrentUmask();

  SignalCleanup Cleanup;
  auto Fail = [&](const char* Step, int Fd) {
    // Taken first, as close and unlink may change errno.
    std::string Reason = std::strerror(errno);
    if (Fd >= 0) ::close(Fd);
    Cleanup.Block();
    if (g_TemporaryArmed != 0) ::unlink(g_TemporaryPath);
    g_TemporaryArmed = 0;
    Cleanup.Unblock();
    Error = Path.string() + ": cannot write (" + Step + "): " + Reason;
    return false;
  };

  Cleanup.Block();
  std::memcpy(g_TemporaryPath, Template.c_str(), Template.size() + 1);
  int Fd = ::mkostemp(g_TemporaryPath, O_CLOEXEC);
  g_TemporaryArmed = Fd >= 0 ? 1 : 0;
  Cleanup.Unblock();
  if (Fd < 0) return Fail("create", Fd);
  if (!TakeOver(Fd, Old, Existed)) return Fail("mode", Fd);
  if (!WriteAll(Fd, Bytes)) return Fail("write", Fd);
  // The content must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  if (::fsync(Fd) != 0) return Fail("sync", Fd);
  if (::close(Fd) != 0) return Fail("close", -1);

  Cleanup.Block();
  if (::rename(g_TemporaryPath, Path.c_str()) != 0) {
    // Fail blocks again itself; without this Unblock it would save the blocked mask and leave the
    // signals blocked after the return.
    Cleanup.Unblock();
    return Fail("rename", -1);
  }
  g_TemporaryArmed = 0;
  Cleanup.Unblock();
  if (!SyncFolder(Folder)) {
    Error = Path.string() + ": written, but its folder could not be synced: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace peim::file_safety
