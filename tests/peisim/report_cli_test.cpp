// The command line and the report as a user meets them: unknown commands
// named, --version and --help, a report that cannot be written (exit status 3),
// a reader that leaves early, a faulted boot that says so first, and a report
// streamed per boot whose memory does not grow with --boots.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "peisim_run.h"

extern char** environ;

namespace peisim_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs a shell command line in WorkDir; stderr captured, the status returned.
RunResult RunShell(const std::string& Line, const std::filesystem::path& WorkDir) {
  ScratchDir Capture;
  std::string Command = "cd " + Quote(WorkDir.string()) + " && bash -c " + Quote(Line) + " 2>" +
                        Quote((Capture / "err").string()) + " </dev/null";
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

// Peak resident memory of a run of peisim, its report thrown away. Without
// transparent huge pages (the setting passes to the child and through its
// exec), so that the figure grows by pages on every machine, not by 2 MiB
// where the system backs the heap with huge pages.
long PeakKiB(const std::vector<std::string>& Arguments) {
  EXPECT_EQ(::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
  std::vector<std::string> Words = {PEISIM_BINARY};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> Argv;
  for (auto& Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t Child = 0;
  EXPECT_EQ(posix_spawn(&Child, PEISIM_BINARY, &Actions, nullptr, Argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&Actions);
  int Status = 0;
  rusage Usage{};
  EXPECT_EQ(wait4(Child, &Status, 0, &Usage), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  return Usage.ru_maxrss;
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
    EXPECT_LT(PeakKiB(Many), PeakKiB(One) + kSlackKiB);
  }
  nlohmann::json Report = RunJson({"boot", Scenario, "--boots", "3", "--json"});
  ASSERT_EQ(Report["boots"].size(), 3u);
  EXPECT_EQ(Report["boots"][2]["number"], 3);
  EXPECT_EQ(Report["platform_fault"], false);
}

}  // namespace
}  // namespace peisim_test
