// The built peisim binary run under ptrace and held at the entry of a chosen
// system call, so that a test can act at one exact step of the run (send a
// signal in the middle of a save) on any machine, at any load: the schedule is
// made by stopping the process, not by timing it.
#ifndef PEIM_TESTS_PEISIM_TRACED_RUN_H_
#define PEIM_TESTS_PEISIM_TRACED_RUN_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "peisim_process.h"
#include "peisim_run.h"

namespace peisim_test {

// A system call at its entry: its number and arguments.
struct SyscallEntry {
  uint64_t Number = 0;
  uint64_t Arguments[6] = {};
};

// Decides at each system call entry whether the run is held there.
using HoldWhen = std::function<bool(pid_t, const SyscallEntry&)>;

struct TracedResult {
  bool Held = false;  // the run reached a call that Hold accepted
  ProcessResult End;
};

// Runs peisim with Arguments in WorkDir, traced. At the first system call
// entry that Hold accepts, AtHold runs with the run stopped there; then the
// trace is dropped and the run continues untraced (a signal AtHold sent is
// delivered as it would be to any process) until it ends.
inline TracedResult RunHeldAt(const std::vector<std::string>& Arguments, const std::filesystem::path& WorkDir,
                              const HoldWhen& Hold, const std::function<void(pid_t)>& AtHold) {
  ScratchDir Capture;
  std::vector<std::string> Command = {PEISIM_BINARY};
  Command.insert(Command.end(), Arguments.begin(), Arguments.end());
  const std::string Out = (Capture / "out").string();
  const std::string Err = (Capture / "err").string();
  TracedResult Result;
  pid_t Pid = ::fork();
  if (Pid == 0) {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    if (::chdir(WorkDir.c_str()) != 0) ::_exit(127);
    int In = ::open("/dev/null", O_RDONLY);
    int OutFd = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int ErrFd = ::open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (In < 0 || OutFd < 0 || ErrFd < 0) ::_exit(127);
    ::dup2(In, STDIN_FILENO);
    ::dup2(OutFd, STDOUT_FILENO);
    ::dup2(ErrFd, STDERR_FILENO);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    ::raise(SIGSTOP);  // the tracer sets its options here, before the exec
    std::vector<char*> Argv;
    for (auto& Word : Command) Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
  }
  if (Pid < 0) return Result;

  int Raw = 0;
  ::waitpid(Pid, &Raw, 0);
  ::ptrace(PTRACE_SETOPTIONS, Pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
  bool Traced = WIFSTOPPED(Raw);
  int Deliver = 0;
  while (Traced) {
    if (::ptrace(PTRACE_SYSCALL, Pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(Deliver))) != 0) break;
    Deliver = 0;
    if (::waitpid(Pid, &Raw, 0) != Pid || !WIFSTOPPED(Raw)) {
      Traced = false;  // the run ended while traced
      break;
    }
    const int Stop = WSTOPSIG(Raw);
    if (Stop != (SIGTRAP | 0x80)) {
      // A signal of the run's own (not the exec event) is passed on.
      if (Stop != SIGTRAP) Deliver = Stop;
      continue;
    }
    __ptrace_syscall_info Info = {};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, Pid, reinterpret_cast<void*>(sizeof(Info)), &Info) <= 0) continue;
    if (Info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    SyscallEntry Entry;
    Entry.Number = Info.entry.nr;
    for (int I = 0; I < 6; ++I) Entry.Arguments[I] = Info.entry.args[I];
    if (!Hold(Pid, Entry)) continue;
    Result.Held = true;
    AtHold(Pid);
    ::ptrace(PTRACE_DETACH, Pid, nullptr, nullptr);
    Traced = false;
  }
  if (!WIFEXITED(Raw) && !WIFSIGNALED(Raw)) ::waitpid(Pid, &Raw, 0);
  if (WIFEXITED(Raw)) Result.End.Status = WEXITSTATUS(Raw);
  if (WIFSIGNALED(Raw)) Result.End.Signal = WTERMSIG(Raw);
  Result.End.Out = ReadText(Out);
  Result.End.Err = ReadText(Err);
  return Result;
}

// The file a descriptor of a stopped process names, or "" when it has none.
inline std::string DescriptorPath(pid_t Pid, uint64_t Fd) {
  std::error_code Error;
  auto Target = std::filesystem::read_symlink("/proc/" + std::to_string(Pid) + "/fd/" + std::to_string(Fd), Error);
  return Error ? "" : Target.string();
}

// Whether Number is one of the calls that rename a file.
inline bool IsRename(uint64_t Number) {
#ifdef SYS_rename
  if (Number == SYS_rename) return true;
#endif
#ifdef SYS_renameat
  if (Number == SYS_renameat) return true;
#endif
#ifdef SYS_renameat2
  if (Number == SYS_renameat2) return true;
#endif
  return false;
}

}  // namespace peisim_test

#endif  // PEIM_TESTS_PEISIM_TRACED_RUN_H_
