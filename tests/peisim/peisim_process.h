// The built peisim binary started in the background, for tests that must act
// on the running process: its pid is known before it starts (it waits at a
// gate until Release), it can be signalled, and several can run at once.
#ifndef PEIM_TESTS_PEISIM_PEISIM_PROCESS_H_
#define PEIM_TESTS_PEISIM_PEISIM_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "peisim_run.h"

namespace peisim_test {

struct ProcessResult {
  int Status = -1;  // exit status, or -1 when ended by a signal
  int Signal = 0;   // the signal that ended it
  std::string Out;
  std::string Err;
};

// Polls Done until it holds or Limit has passed; returns whether it held. The
// limit only bounds a hang: a test passes by the event, never by the time.
inline bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
  auto Deadline = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class PeisimProcess {
 public:
  // Prefix runs before the binary (e.g. a privilege-dropping command that
  // execs it, so that the pid stays the one of peisim); Binary is the built
  // peisim unless a copy of it is given.
  PeisimProcess(const std::vector<std::string>& Arguments, const std::filesystem::path& WorkDir,
                const std::vector<std::string>& Prefix = {}, const std::string& Binary = PEISIM_BINARY) {
    std::vector<std::string> Command = Prefix;
    Command.push_back(Binary);
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    int Gate[2];
    if (::pipe2(Gate, O_CLOEXEC) != 0) return;  // no other child inherits this gate
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(Gate[1]);
      char Byte;
      while (::read(Gate[0], &Byte, 1) < 0) {
      }
      // As a shell starts a command in the foreground: default signal actions.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      ::signal(SIGHUP, SIG_DFL);
      if (::chdir(WorkDir.c_str()) != 0) ::_exit(127);
      Redirect(STDIN_FILENO, "/dev/null", O_RDONLY);
      Redirect(STDOUT_FILENO, (capture_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      Redirect(STDERR_FILENO, (capture_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      std::vector<char*> Argv;
      for (auto& Word : Command) Argv.push_back(Word.data());
      Argv.push_back(nullptr);
      ::execvp(Argv[0], Argv.data());
      ::_exit(127);
    }
    ::close(Gate[0]);
    gate_ = Gate[1];
  }
  ~PeisimProcess() {
    Release();
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PeisimProcess(const PeisimProcess&) = delete;
  PeisimProcess& operator=(const PeisimProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // What the run has written to its standard error so far.
  std::string ErrSoFar() const { return ReadText(capture_ / "err"); }
  void Release() {
    if (gate_ >= 0) ::close(gate_);
    gate_ = -1;
  }
  // Waits up to Limit for the end; a process still running then is killed and
  // reported as ended by SIGKILL.
  ProcessResult Wait(std::chrono::milliseconds Limit = std::chrono::seconds(120)) {
    Release();
    ProcessResult Result;
    int Raw = 0;
    auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (::waitpid(pid_, &Raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > Deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &Raw, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waited_ = true;
    if (WIFEXITED(Raw)) Result.Status = WEXITSTATUS(Raw);
    if (WIFSIGNALED(Raw)) Result.Signal = WTERMSIG(Raw);
    Result.Out = ReadText(capture_ / "out");
    Result.Err = ReadText(capture_ / "err");
    return Result;
  }

 private:
  static void Redirect(int Fd, const char* Path, int Flags) {
    int Opened = ::open(Path, Flags, 0600);
    if (Opened >= 0) ::dup2(Opened, Fd);
  }

  ScratchDir capture_;
  pid_t pid_ = -1;
  int gate_ = -1;
  bool waited_ = false;
};

// peisim run as the unprivileged user nobody (65534), from a copy of the
// binary that nobody may execute: the build tree may sit in a folder only root
// can enter. Only root can drop to another user.
class AsNobody {
 public:
  AsNobody() {
    const auto Open = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec;
    std::filesystem::permissions(tools_.Path(), Open);
    binary_ = (tools_ / "peisim").string();
    std::filesystem::copy_file(PEISIM_BINARY, binary_);
    std::filesystem::permissions(binary_, Open);
  }
  // The command that runs the rest as nobody, and the copy to run.
  const std::vector<std::string>& Prefix() const { return prefix_; }
  const std::string& Binary() const { return binary_; }

 private:
  ScratchDir tools_;
  std::string binary_;
  std::vector<std::string> prefix_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
};

}  // namespace peisim_test

#endif  // PEIM_TESTS_PEISIM_PEISIM_PROCESS_H_
