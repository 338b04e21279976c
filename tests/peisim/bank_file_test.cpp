// peisim boot --cmos FILE treats FILE as the user's data: links are written
// through, only a regular file is taken, a read-only bank is refused, the
// replacement keeps mode and owner, leaves no temporary and follows no planted
// link, and concurrent runs on one bank count every boot.
#include <gmock/gmock.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <set>

#include "peisim_process.h"
#include "peisim_run.h"
#include "traced_run.h"

namespace peisim_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr size_t kBankSize = 256;
constexpr size_t kCountIndex = 0x99;  // the trace's boot count
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A bank with a recognisable pattern and a trace at count 0.
std::string PatternBank() {
  std::string Bank(kBankSize, '\0');
  for (size_t I = 0; I < kBankSize; ++I) Bank[I] = static_cast<char>(I * 5 + 3);
  Bank[0x98] = 1;
  Bank[kCountIndex] = 0;
  return Bank;
}

// A bank as peisim leaves it after one boot on no bank: flag 1, count 0.
void MakeFreshBank(const fs::path& Path) {
  std::error_code Ignored;
  fs::remove(Path, Ignored);
  RunResult First = RunPeisim({"boot", "--cmos", Path.string()});
  ASSERT_EQ(First.Status, 0) << First.Err;
  ASSERT_EQ(static_cast<uint8_t>(ReadText(Path)[kCountIndex]), 0);
}

uint8_t CountIn(const fs::path& Path) { return static_cast<uint8_t>(ReadText(Path).at(kCountIndex)); }

struct FileState {
  std::string Bytes;
  mode_t Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  timespec Modified{};
  bool operator==(const FileState& Other) const {
    return Bytes == Other.Bytes && Mode == Other.Mode && Owner == Other.Owner && Group == Other.Group &&
           Modified.tv_sec == Other.Modified.tv_sec && Modified.tv_nsec == Other.Modified.tv_nsec;
  }
};

FileState StateOf(const fs::path& Path) {
  struct stat Status = {};
  EXPECT_EQ(::lstat(Path.c_str(), &Status), 0) << Path;
  return {ReadText(Path), Status.st_mode, Status.st_uid, Status.st_gid, Status.st_mtim};
}

std::set<std::string> Names(const fs::path& Folder) {
  std::set<std::string> Found;
  for (const auto& Entry : fs::directory_iterator(Folder)) Found.insert(Entry.path().filename());
  return Found;
}

TEST(PeisimBankFile, ALinkIsWrittenThroughToTheFileItNames) {
  ScratchDir Dir;
  fs::create_directory(Dir / "banks");
  WriteBytes(Dir / "banks" / "board.bin", PatternBank());
  fs::create_symlink("banks/board.bin", Dir / "link.bin");
  fs::create_symlink("link.bin", Dir / "link2.bin");  // a chain is followed to its end
  fs::create_symlink("banks/new.bin", Dir / "dangling.bin");

  RunResult Chained = RunPeisim({"boot", "--cmos", "link2.bin"}, Dir.Path());
  ASSERT_EQ(Chained.Status, 0) << Chained.Err;
  EXPECT_THAT(Chained.Out, HasSubstr("bank file link2.bin (a link to banks/board.bin), to be saved after the run"));
  EXPECT_TRUE(fs::is_symlink(Dir / "link.bin"));
  EXPECT_TRUE(fs::is_symlink(Dir / "link2.bin"));
  EXPECT_NE(ReadText(Dir / "banks" / "board.bin"), PatternBank());

  // A dangling link names the bank to create; the link stays a link.
  json Report = RunJson({"boot", "--cmos", "dangling.bin", "--json"}, 0, Dir.Path());
  EXPECT_EQ(Report["cmos_file"], "dangling.bin");
  EXPECT_EQ(Report["cmos_file_target"], "banks/new.bin");
  EXPECT_EQ(Report["cmos_from_file"], false);
  EXPECT_TRUE(fs::is_symlink(Dir / "dangling.bin"));
  EXPECT_EQ(fs::file_size(Dir / "banks" / "new.bin"), kBankSize);
  EXPECT_EQ(Names(Dir / "banks"), (std::set<std::string>{"board.bin", "board.bin.lock", "new.bin", "new.bin.lock"}));
}

TEST(PeisimBankFile, TheReportSaysWhereTheBankCameFrom) {
  ScratchDir Dir;
  WriteBytes(Dir / "set.toml", "[msr]\n0xCF = 0\n[cmos.bytes]\n0x40 = 1\n0x41 = 2\n");
  RunResult New = RunPeisim({"boot", "set.toml", "--cmos", "bank.bin"}, Dir.Path());
  ASSERT_EQ(New.Status, 0) << New.Err;
  EXPECT_THAT(New.Out,
              HasSubstr("CMOS        bank file bank.bin, new, to be saved after the run; scenario sets 2 bytes\n"));
  EXPECT_THAT(New.Out, ::testing::EndsWith("\nCMOS bank file bank.bin: saved\n"));
  RunResult Kept = RunPeisim({"boot", "set.toml", "--cmos", "bank.bin"}, Dir.Path());
  EXPECT_THAT(Kept.Out,
              HasSubstr("bank file bank.bin, to be saved after the run; the bank comes from the file, not from "
                        "the scenario's 2 bytes\n"));
  EXPECT_THAT(Kept.Out, ::testing::Not(HasSubstr("scenario sets")));
  RunResult Replay = RunPeisim({"boot", "set.toml", "--cmos-readonly", "bank.bin"}, Dir.Path());
  EXPECT_THAT(Replay.Out, HasSubstr("bank file bank.bin, read-only: not written back; the bank comes from the file"));
}

// A socket node in Folder, as a daemon would leave it.
void MakeSocket(const fs::path& Path) {
  int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un Address = {};
  Address.sun_family = AF_UNIX;
  std::snprintf(Address.sun_path, sizeof(Address.sun_path), "%s", Path.c_str());
  ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0) << Path;
  ::close(Fd);
}

TEST(PeisimBankFile, AnythingButARegularFileIsRefusedBeforeItIsOpened) {
  ScratchDir Dir;
  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0644), 0);
  MakeSocket(Dir / "socket");
  fs::create_directory(Dir / "folder");
  fs::create_symlink("fifo", Dir / "fifo-link");
  struct Case {
    std::string File;
    std::string Kind;
  };
  const std::vector<Case> Cases = {
      {"fifo", "a FIFO"},        {"fifo-link", "a FIFO"}, {"socket", "a socket"}, {"/dev/null", "a character device"},
      {"folder", "a directory"},
  };
  for (const auto& C : Cases) {
    for (const char* Option : {"--cmos", "--cmos-readonly"}) {
      SCOPED_TRACE(C.File + " " + Option);
      // A FIFO without a writer would block an open for reading forever.
      PeisimProcess Run({"boot", Option, C.File}, Dir.Path());
      ProcessResult Result = Run.Wait(std::chrono::seconds(60));
      EXPECT_EQ(Result.Signal, 0) << "still running after 60 s";
      EXPECT_EQ(Result.Status, 2);
      EXPECT_EQ(Result.Out, "");
      EXPECT_EQ(CountLines(Result.Err), 1u) << Result.Err;
      EXPECT_THAT(Result.Err, HasSubstr(std::string(Option) + " " + C.File));
      EXPECT_THAT(Result.Err, HasSubstr("is " + C.Kind + ", not a regular file"));
    }
  }
  EXPECT_EQ(fs::status(Dir / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status(Dir / "socket").type(), fs::file_type::socket);
  EXPECT_EQ(Names(Dir.Path()), (std::set<std::string>{"fifo", "fifo-link", "folder", "socket"}));
}

TEST(PeisimBankFile, AReadOnlyBankIsRefusedAndReplayedUntouched) {
  // Judged by the mode, so that this holds for root as well.
  for (mode_t Mode : {0444, 0400, 0440}) {
    SCOPED_TRACE(Mode);
    ScratchDir Dir;
    MakeFreshBank(Dir / "bank.bin");
    std::error_code Ignored;
    fs::remove(Dir / "bank.bin.lock", Ignored);
    ::chmod((Dir / "bank.bin").c_str(), Mode);
    FileState Before = StateOf(Dir / "bank.bin");
    RunResult Kept = RunPeisim({"boot", "--cmos", "bank.bin"}, Dir.Path());
    EXPECT_EQ(Kept.Status, 2);
    EXPECT_EQ(Kept.Out, "");
    EXPECT_THAT(Kept.Err, HasSubstr("--cmos bank.bin: is read-only (mode 0"));
    EXPECT_TRUE(StateOf(Dir / "bank.bin") == Before);

    json Replay = RunJson({"boot", "--cmos-readonly", "bank.bin", "--boots", "2", "--json"}, 0, Dir.Path());
    EXPECT_EQ(Replay["boots"][0]["cmos_trace"]["count"], 1);  // booted from the file's count 0
    EXPECT_EQ(Replay["boots"][1]["cmos_trace"]["count"], 2);
    EXPECT_EQ(Replay["cmos_written_back"], false);
    EXPECT_TRUE(StateOf(Dir / "bank.bin") == Before);
    EXPECT_EQ(Names(Dir.Path()), std::set<std::string>{"bank.bin"});
  }
}

TEST(PeisimBankFile, BankArgumentsAreChecked) {
  ScratchDir Dir;
  WriteBytes(Dir / "bank.bin", PatternBank());
  const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
      {{"boot", "--cmos", ""}, "argument --cmos \"\": expected a file name"},
      {{"boot", "--cmos-readonly", ""}, "argument --cmos-readonly \"\": expected a file name"},
      {{"boot", "--cmos", "bank.bin", "--cmos-readonly", "bank.bin"}, "--cmos excludes --cmos-readonly"},
      {{"boot", "--cmos-readonly", "missing.bin"}, "--cmos-readonly missing.bin: no such file"},
  };
  for (const auto& [Arguments, Message] : Cases) {
    SCOPED_TRACE(Message);
    RunResult Result = RunPeisim(Arguments, Dir.Path());
    EXPECT_EQ(Result.Status, 2);
    EXPECT_EQ(Result.Out, "");
    EXPECT_THAT(Result.Err, HasSubstr(Message));
  }
  EXPECT_EQ(Names(Dir.Path()), std::set<std::string>{"bank.bin"});
}

TEST(PeisimBankFile, TheReplacementKeepsModeAndOwner) {
  for (mode_t Mode : {0600, 0640, 0664, 0620}) {
    SCOPED_TRACE(Mode);
    ScratchDir Dir;
    WriteBytes(Dir / "bank.bin", PatternBank());
    ::chmod((Dir / "bank.bin").c_str(), Mode);
    if (::geteuid() == 0) {  // another user's bank, in root's folder
      ASSERT_EQ(::chown((Dir / "bank.bin").c_str(), kNobody, kNogroup), 0);
    }
    FileState Before = StateOf(Dir / "bank.bin");
    RunResult Result = RunPeisim({"boot", "--cmos", "bank.bin"}, Dir.Path());
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    FileState After = StateOf(Dir / "bank.bin");
    EXPECT_NE(After.Bytes, Before.Bytes);
    EXPECT_EQ(After.Mode, Before.Mode);
    EXPECT_EQ(After.Owner, Before.Owner);
    EXPECT_EQ(After.Group, Before.Group);
  }
}

// The same as an unprivileged user: its own 0600 bank stays 0600, and a bank
// it may not write (another user's 0644 file in its folder) is refused rather
// than replaced through the folder.
TEST(PeisimBankFile, AnUnprivilegedUserKeepsModesAndCannotReplaceAnotherUsersBank) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of two users and drop to one of them";
  ScratchDir Dir;
  ASSERT_EQ(::chown(Dir.Path().c_str(), kNobody, kNogroup), 0);
  WriteBytes(Dir / "own.bin", PatternBank());
  ASSERT_EQ(::chown((Dir / "own.bin").c_str(), kNobody, kNogroup), 0);
  ::chmod((Dir / "own.bin").c_str(), 0600);
  WriteBytes(Dir / "roots.bin", PatternBank());
  ::chmod((Dir / "roots.bin").c_str(), 0644);
  AsNobody Nobody;

  PeisimProcess Own({"boot", "--cmos", "own.bin"}, Dir.Path(), Nobody.Prefix(), Nobody.Binary());
  ProcessResult OwnResult = Own.Wait();
  ASSERT_EQ(OwnResult.Status, 0) << OwnResult.Err;
  FileState After = StateOf(Dir / "own.bin");
  EXPECT_EQ(After.Mode & 07777, 0600u);
  EXPECT_EQ(After.Owner, kNobody);
  EXPECT_NE(After.Bytes, PatternBank());

  FileState Before = StateOf(Dir / "roots.bin");
  PeisimProcess Foreign({"boot", "--cmos", "roots.bin"}, Dir.Path(), Nobody.Prefix(), Nobody.Binary());
  ProcessResult ForeignResult = Foreign.Wait();
  EXPECT_EQ(ForeignResult.Status, 2);
  EXPECT_THAT(ForeignResult.Err, HasSubstr("--cmos roots.bin: cannot write: Permission denied"));
  EXPECT_TRUE(StateOf(Dir / "roots.bin") == Before);
}

// A save that fails after the checks passed (another user's 0666 bank in a
// sticky folder: writable, but not replaceable by this user) is reported as
// not saved in the report, the JSON and the status, and its lock is removed.
TEST(PeisimBankFile, ASaveThatFailsIsReportedAsNotSavedAndLeavesNoLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user and drop to nobody";
  ScratchDir Dir;
  ::chmod(Dir.Path().c_str(), 01777);
  WriteBytes(Dir / "roots.bin", PatternBank());
  ::chmod((Dir / "roots.bin").c_str(), 0666);
  const std::vector<std::string> AsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  ScratchDir Tools;
  fs::permissions(Tools.Path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string Peisim = (Tools / "peisim").string();
  fs::copy_file(PEISIM_BINARY, Peisim);
  fs::permissions(Peisim, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (bool Json : {false, true}) {
    SCOPED_TRACE(Json ? "json" : "text");
    const FileState Before = StateOf(Dir / "roots.bin");
    std::vector<std::string> Arguments = {"boot", "--cmos", "roots.bin"};
    if (Json) Arguments.push_back("--json");
    PeisimProcess Run(Arguments, Dir.Path(), AsNobody, Peisim);
    const ProcessResult Result = Run.Wait();
    EXPECT_EQ(Result.Status, 3);
    EXPECT_THAT(Result.Err, HasSubstr("peisim: --cmos roots.bin: cannot write (rename): Operation not permitted"));
    EXPECT_EQ(CountLines(Result.Err), 1u) << Result.Err;
    EXPECT_THAT(Result.Out, ::testing::Not(HasSubstr(": saved\n")));
    if (Json) {
      const json Report = json::parse(Result.Out, nullptr, false);
      ASSERT_FALSE(Report.is_discarded()) << Result.Out;
      EXPECT_EQ(Report["cmos_written_back"], false);
      EXPECT_THAT(Report["cmos_save_error"].get<std::string>(), HasSubstr("cannot write (rename)"));
    } else {
      EXPECT_THAT(Result.Out, ::testing::EndsWith("CMOS bank file roots.bin: NOT saved (roots.bin: cannot write "
                                                  "(rename): Operation not permitted); the file is as it was\n"));
    }
    EXPECT_TRUE(StateOf(Dir / "roots.bin") == Before);
    EXPECT_EQ(Names(Dir.Path()), (std::set<std::string>{"roots.bin"}));
  }
}

// A bank refused for its size or for its other hard links leaves no lock file
// behind, and the bank and its links as they were.
TEST(PeisimBankFile, ARefusedBankLeavesNoLockAndAHardLinkedBankIsNotSplit) {
  ScratchDir Dir;
  WriteBytes(Dir / "short.bin", std::string(100, '\0'));
  RunResult Short = RunPeisim({"boot", "--cmos", "short.bin"}, Dir.Path());
  ExpectRefused(Short, "--cmos short.bin: 100 bytes; a CMOS bank file holds 256");
  WriteBytes(Dir / "bank.bin", PatternBank());
  fs::create_hard_link(Dir / "bank.bin", Dir / "other-name.bin");
  RunResult Linked = RunPeisim({"boot", "--cmos", "bank.bin"}, Dir.Path());
  ExpectRefused(Linked, "--cmos bank.bin: has 2 hard links, and replacing it would split it from the others");
  EXPECT_EQ(ReadText(Dir / "other-name.bin"), PatternBank());
  EXPECT_EQ(fs::hard_link_count(Dir / "bank.bin"), 2u);
  EXPECT_EQ(Names(Dir.Path()), (std::set<std::string>{"short.bin", "bank.bin", "other-name.bin"}));
  // Read-only use never splits anything: it is taken.
  EXPECT_EQ(RunPeisim({"boot", "--cmos-readonly", "bank.bin"}, Dir.Path()).Status, 0);
}

TEST(PeisimBankFile, PlantedLinksBesideTheBankAreNotFollowed) {
  ScratchDir Dir;
  WriteBytes(Dir / "victim", "precious\n");
  FileState Victim = StateOf(Dir / "victim");
  WriteBytes(Dir / "bank.bin", PatternBank());

  // Another user knows the run's pid before it saves: a link at the
  // temporary's predictable name must not make peisim write the victim.
  PeisimProcess Run({"boot", "--cmos", "bank.bin"}, Dir.Path());
  fs::create_symlink("victim", Dir / ("bank.bin.tmp." + std::to_string(Run.Pid())));
  ProcessResult Result = Run.Wait();
  EXPECT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_TRUE(StateOf(Dir / "victim") == Victim);
  EXPECT_FALSE(fs::is_symlink(Dir / "bank.bin"));
  EXPECT_EQ(CountIn(Dir / "bank.bin"), 1);

  // A link at the lock file's name is refused, not created through.
  ScratchDir Other;
  WriteBytes(Other / "bank.bin", PatternBank());
  fs::create_symlink((Dir / "new-victim").string(), Other / "bank.bin.lock");
  RunResult Locked = RunPeisim({"boot", "--cmos", "bank.bin"}, Other.Path());
  EXPECT_EQ(Locked.Status, 2);
  EXPECT_THAT(Locked.Err, HasSubstr("lock file bank.bin.lock: is a symbolic link"));
  EXPECT_FALSE(fs::exists(Dir / "new-victim"));
  EXPECT_EQ(ReadText(Other / "bank.bin"), PatternBank());
}

// A save interrupted at each of its two kinds of step. The run is held by
// ptrace at the entry of the system call, signalled there and let go, so the
// signal lands at that step on every machine. Before the rename the old bank
// must stay and the temporary go; at the rename, where the signals are held,
// the whole new bank is saved and then the run ends by the signal.
TEST(PeisimBankFile, ASignalDuringTheSaveRemovesTheTemporary) {
  struct Step {
    const char* Name;
    std::function<bool(pid_t, const SyscallEntry&)> Hold;
    bool OldBankStays;
  };
  const std::vector<Step> Steps = {
      {"sync of the temporary",
       [](pid_t Pid, const SyscallEntry& Call) {
         return Call.Number == SYS_fsync && DescriptorPath(Pid, Call.Arguments[0]).find(".tmp.") != std::string::npos;
       },
       true},
      {"rename over the bank", [](pid_t, const SyscallEntry& Call) { return IsRename(Call.Number); }, false},
  };
  for (int Signal : {SIGTERM, SIGINT}) {
    for (const auto& S : Steps) {
      SCOPED_TRACE(std::string(S.Name) + ", signal " + std::to_string(Signal));
      ScratchDir Dir;
      WriteBytes(Dir / "bank.bin", PatternBank());
      std::set<std::string> Temporaries;
      TracedResult Run = RunHeldAt({"boot", "--cmos", "bank.bin"}, Dir.Path(), S.Hold, [&](pid_t Pid) {
        for (const auto& Name : Names(Dir.Path())) {
          if (Name.find(".tmp.") != std::string::npos) Temporaries.insert(Name);
        }
        ::kill(Pid, Signal);
      });
      ASSERT_TRUE(Run.Held) << "the run never reached the step; it ended with status " << Run.End.Status << ", "
                            << Run.End.Err;
      EXPECT_EQ(Temporaries.size(), 1u) << "the temporary should exist at the step";
      EXPECT_EQ(Run.End.Signal, Signal) << Run.End.Err;
      EXPECT_EQ(Names(Dir.Path()), (std::set<std::string>{"bank.bin", "bank.bin.lock"}));
      const std::string After = ReadText(Dir / "bank.bin");
      EXPECT_EQ(After.size(), kBankSize);
      if (S.OldBankStays) {
        EXPECT_EQ(After, PatternBank());
      } else {
        EXPECT_NE(After, PatternBank());
        EXPECT_EQ(CountIn(Dir / "bank.bin"), 1);
      }
    }
  }
}

// Both runs start while the test holds the bank's lock, so both find it held
// and wait: the overlap is made, not hoped for, on any number of CPUs and at
// any load. Then the lock is let go and each boot must count. Unserialised, or
// locked only after reading the bank, the two runs lose a boot.
TEST(PeisimBankFile, ConcurrentRunsOnOneBankCountEveryBoot) {
  const std::string Waiting = "peisim: --cmos bank.bin: another run holds bank.bin.lock; waiting for it\n";
  for (bool FromNothing : {false, true}) {
    SCOPED_TRACE(FromNothing ? "both runs start without a bank" : "both runs start from a bank");
    ScratchDir Dir;
    fs::path Bank = Dir / "bank.bin";
    if (!FromNothing) MakeFreshBank(Bank);
    int Lock = ::open((Dir / "bank.bin.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(Lock, 0);
    ASSERT_EQ(::flock(Lock, LOCK_EX), 0);
    PeisimProcess First({"boot", "--cmos", "bank.bin"}, Dir.Path());
    PeisimProcess Second({"boot", "--cmos", "bank.bin"}, Dir.Path());
    First.Release();
    Second.Release();
    // Only a run that never waits lets this bound pass; it is no timing.
    bool BothWait = WaitUntil([&] { return First.ErrSoFar() == Waiting && Second.ErrSoFar() == Waiting; },
                              std::chrono::seconds(120));
    ::close(Lock);
    ProcessResult A = First.Wait();
    ProcessResult B = Second.Wait();
    EXPECT_TRUE(BothWait) << "first: " << A.Err << "second: " << B.Err;
    ASSERT_EQ(A.Status, 0) << A.Err;
    ASSERT_EQ(B.Status, 0) << B.Err;
    // Each says once that it waited, whichever then ran first.
    EXPECT_EQ(A.Err, Waiting);
    EXPECT_EQ(B.Err, Waiting);
    // From nothing the first boot leaves count 0; from a bank each boot adds one.
    EXPECT_EQ(CountIn(Bank), FromNothing ? 1 : 2);
  }
}

}  // namespace
}  // namespace peisim_test
