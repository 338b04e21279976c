// The command line and the report as a user meets them: unknown commands
// named, --version and --help, a report that cannot be written (exit status 3),
// a reader that leaves early, a faulted boot that says so first, and a report
// streamed per boot whose memory does not grow with --boots.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "peisim_run.h"

namespace peisim_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs a shell command line in WorkDir; the line's stderr captured, the status
// returned. What bash itself says as it starts (a locale in LC_ALL that the
// machine lacks) is not the line's and is not captured.
RunResult RunShell(const std::string& Line, const std::filesystem::path& WorkDir) {
  ScratchDir Capture;
  std::string Command = "cd " + Quote(WorkDir.string()) + " && bash -c " +
                        Quote("{ " + Line + "\n} 2>" + Quote((Capture / "err").string())) + " </dev/null";
  int Raw = std::system(Command.c_str());
  RunResult Result;
  Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  Result.Err = ReadText(Capture / "err");
  return Result;
}

TEST(PeisimCli, AnUnknownOrMissingCommandIsNamedWithTheCommandsThereAre) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
      {{"bot"}, "peisim: unknown command \"bot\" (commands: boot, scenarios, scenario, trace, "},
      {{"trace", "decod", "x.bin"}, "peisim: unknown command \"trace decod\" (trace commands: decode, "},
      {{}, "peisim: a command is required (commands: boot, "},
      {{"scenario"}, "peisim: \"scenario\" needs a command (scenario commands: show)"},
  };
  for (const auto& [Arguments, Message] : Cases) {
    SCOPED_TRACE(Message);
    RunResult Result = RunPeisim(Arguments);
    ExpectRefused(Result, Message);
    EXPECT_THAT(Result.Err, StartsWith("peisim: "));
  }
}

TEST(PeisimCli, VersionAndHelpStateTheLimitsAndExitStatuses) {
  RunResult Version = RunPeisim({"--version"});
  EXPECT_EQ(Version.Status, 0);
  EXPECT_THAT(Version.Out, ::testing::MatchesRegex("peisim [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  RunResult Help = RunPeisim({"--help"});
  EXPECT_EQ(Help.Status, 0);
  for (const char* Fact : {"--boots 1..1000", "scenario file at most 16 MiB", "CMOS dump at most 1 MiB",
                           "GUID list at most 4 MiB", "Exit status: 0", "1 the platform caught a fault", "2 bad input",
                           "3 the report or the bank file could not be written"}) {
    EXPECT_THAT(Help.Out, HasSubstr(Fact));
  }
}

// Every command that writes a report fails with exit status 3 and one line
// when standard output is full; a kept CMOS bank is left as it was.
TEST(PeisimCli, AReportThatCannotBeWrittenIsExitStatusThree) {
  ScratchDir Dir;
  std::string Bank(256, '\0');
  WriteBytes(Dir / "bank.bin", Bank);
  for (const std::string Command :
       {"boot", "boot --json", "boot --boots 3 --cmos bank.bin", "boot --json --cmos bank.bin", "trace decode bank.bin",
        "trace decode bank.bin --json", "format %d int:1", "scenarios", "scenario show default"}) {
    SCOPED_TRACE(Command);
    RunResult Result = RunShell(Quote(PEISIM_BINARY) + " " + Command + " >/dev/full", Dir.Path());
    EXPECT_EQ(Result.Status, 3);
    EXPECT_EQ(CountLines(Result.Err), 1u) << Result.Err;
    EXPECT_THAT(Result.Err, HasSubstr("peisim: cannot write the report to standard output: No space left on device"));
  }
  EXPECT_EQ(ReadText(Dir / "bank.bin"), Bank);
}

// "| head" closes the pipe early: peisim ends without a word, whether the
// pipe's signal ends it or (signal ignored) the write error does.
TEST(PeisimCli, AReaderThatLeavesEarlyEndsPeisimQuietly) {
  ScratchDir Dir;
  const std::string Boots = Quote(PEISIM_BINARY) + " boot --boots 200 | head -c 100 >/dev/null";
  RunResult Signalled = RunShell(Boots, Dir.Path());
  EXPECT_EQ(Signalled.Err, "");
  RunResult Ignored = RunShell("trap '' PIPE; " + Boots + "; exit ${PIPESTATUS[0]}", Dir.Path());
  EXPECT_EQ(Ignored.Err, "");
  EXPECT_EQ(Ignored.Status, 3);
}

TEST(PeisimCli, AFaultedBootLeadsWithTheFault) {
  RunResult Result = RunPeisim({"boot", "fault-no-core-capabilities-msr"});
  EXPECT_EQ(Result.Status, 1);
  EXPECT_THAT(Result.Out, HasSubstr("(RTC 2024-03-15 09:30:00)\n"
                                    "  outcome: PLATFORM FAULT msr-gp: RDMSR 0xCF: no such MSR (#GP)\n"
                                    "    what follows the fault is not what hardware would do: the simulated CPU "
                                    "returned 0 from the RDMSR"));
  nlohmann::json Report = RunJson({"boot", "fault-no-core-capabilities-msr", "--json"}, 1);
  EXPECT_THAT(Report["boots"][0]["after_fault"].get<std::string>(), HasSubstr("returned 0 from the RDMSR"));
  nlohmann::json Clean = RunJson({"boot", "--json"});
  EXPECT_TRUE(Clean["boots"][0]["after_fault"].is_null());
}

// Peak virtual memory (VmPeak) of a run of peisim, its report thrown away,
// read from /proc while the run is held at its exit under ptrace. Unlike the
// peak resident set, the figure does not depend on the machine or its load:
// it counts what the process mapped, not which of the shared libraries' pages
// the page cache held and fault-around brought in, nor what reclaim took back.
long PeakVirtualKiB(const std::vector<std::string>& Arguments) {
  std::vector<std::string> Words = {PEISIM_BINARY};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> Argv;
  for (auto& Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  const pid_t Child = ::fork();
  if (Child == 0) {
    const int Null = ::open("/dev/null", O_RDWR);
    if (Null < 0) ::_exit(127);
    ::dup2(Null, STDIN_FILENO);
    ::dup2(Null, STDOUT_FILENO);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    ::raise(SIGSTOP);  // the tracer sets its options here, before the exec
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
  }
  EXPECT_GT(Child, 0);
  if (Child <= 0) return -1;
  int Raw = 0;
  EXPECT_EQ(::waitpid(Child, &Raw, 0), Child);
  ::ptrace(PTRACE_SETOPTIONS, Child, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
  long Peak = -1;
  int Deliver = 0;
  while (::ptrace(PTRACE_CONT, Child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(Deliver))) == 0) {
    Deliver = 0;
    if (::waitpid(Child, &Raw, 0) != Child || !WIFSTOPPED(Raw)) break;
    if (Raw >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream Status("/proc/" + std::to_string(Child) + "/status");
      for (std::string Line; std::getline(Status, Line);) {
        if (Line.rfind("VmPeak:", 0) == 0) Peak = std::stol(Line.substr(7));
      }
    } else if (WSTOPSIG(Raw) != SIGTRAP) {
      Deliver = WSTOPSIG(Raw);  // a signal of the run's own is passed on
    }
  }
  if (!WIFEXITED(Raw) && !WIFSIGNALED(Raw)) ::waitpid(Child, &Raw, 0);
  EXPECT_TRUE(WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0) << Raw;
  EXPECT_GT(Peak, 0) << "no VmPeak read at the exit of the run";
  return Peak;
}

// Each boot's report is written as the boot completes and dropped: 300 boots
// of a scenario with 300 modules peak within a few MiB of one boot, in text
// and in JSON (holding every boot would add well over 10 MiB).
TEST(PeisimCli, TheReportIsStreamedPerBootInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak grows with all that was allocated";
#endif
  ScratchDir Dir;
  std::string Toml = "[msr]\n0xCF = 0x800\n0xAE = 0x0C\n";
  char Module[160];
  for (int I = 0; I < 300; ++I) {
    std::snprintf(Module, sizeof(Module), "[[module]]\nname = \"Module%d\"\nguid = \"7E2DADD1-8563-4A84-A66F-%012X\"\n",
                  I, I);
    Toml += Module;
  }
  WriteBytes(Dir / "large.toml", Toml);
  const std::string Scenario = (Dir / "large.toml").string();
  constexpr long kSlackKiB = 4096;
  for (const bool Json : {false, true}) {
    SCOPED_TRACE(Json ? "json" : "text");
    std::vector<std::string> One = {"boot", Scenario, "--boots", "1"};
    std::vector<std::string> Many = {"boot", Scenario, "--boots", "300"};
    if (Json) {
      One.push_back("--json");
      Many.push_back("--json");
    }
    EXPECT_LT(PeakVirtualKiB(Many), PeakVirtualKiB(One) + kSlackKiB);
  }
  nlohmann::json Report = RunJson({"boot", Scenario, "--boots", "3", "--json"});
  ASSERT_EQ(Report["boots"].size(), 3u);
  EXPECT_EQ(Report["boots"][2]["number"], 3);
  EXPECT_EQ(Report["platform_fault"], false);
}

}  // namespace
}  // namespace peisim_test
