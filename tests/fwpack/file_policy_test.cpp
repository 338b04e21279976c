// fwpack against a careless or hostile user's files: every output that is not
// a lone regular file, every output that is also an input, every input that is
// not a regular file, every volume that cannot exist, and every bad command
// line gives one "fwpack:" line with its exit status and leaves every file of
// the folder as it was; a link is written through, a replaced file keeps its
// mode, and a signal during the write leaves no temporary behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/peim_file.h"

namespace fwpack {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kRefused = 1;
constexpr int kUsage = 2;

Bytes Read(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& Path, const Bytes& Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), Data.size());
}

std::string Text(const fs::path& Path) {
  const Bytes Data = Read(Path);
  return {Data.begin(), Data.end()};
}

// What a folder holds: each name's type, mode, link target or bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const fs::path& Dir) {
  Snapshot Out;
  for (const auto& Entry : fs::directory_iterator(Dir)) {
    struct stat Status = {};
    ::lstat(Entry.path().c_str(), &Status);
    std::string What = std::to_string(Status.st_mode) + ":" + std::to_string(Status.st_ino) + ":";
    if (S_ISLNK(Status.st_mode)) What += fs::read_symlink(Entry.path()).string();
    if (S_ISREG(Status.st_mode)) What += std::to_string(std::hash<std::string>{}(Text(Entry.path())));
    Out[Entry.path().filename().string()] = What;
  }
  return Out;
}

struct Result {
  int Status = -1;
  std::string Out;
  std::string Err;
};

class FwpackFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "fwpack-files-XXXXXX").string();
    Dir = ::mkdtemp(Template.data());
    Work = Dir / "work";
    fs::create_directory(Work);
    fs::copy_file(PEIM_FWPACK_FIXTURE_IMAGE, Work / "img.efi");
    Write(Work / "in.fv", BuildFirmwareVolume({}, VolumeShape{}));
    Write(Work / "peim.ffs",
          BuildPeimFile(kPeimFileGuid, EFI_SECTION_TE, ConvertToTe(Read(PEIM_FWPACK_FIXTURE_IMAGE)), kPeimUiName));
    Write(Work / "old.ffs", Bytes{'o', 'l', 'd'});
    ::mkfifo((Work / "fifo").c_str(), 0644);
    fs::create_directory(Work / "folder");
    fs::create_symlink("old.ffs", Work / "link-to-old");
    fs::create_symlink("in.fv", Work / "link-to-in");
    fs::create_hard_link(Work / "img.efi", Work / "img-hard.efi");
    Write(Work / "linked.ffs", Bytes{'l'});
    fs::create_hard_link(Work / "linked.ffs", Work / "linked-too.ffs");
    // Character devices as /dev/null and /dev/zero are, made here (root only).
    HasDevices = ::mknod((Work / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
                 ::mknod((Work / "zero").c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0;
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Runs fwpack in Work with Arguments (a shell word list).
  Result Run(const std::string& Arguments, const std::string& Output = "") {
    const std::string Command = "cd " + Work.string() + " && " + PEIM_FWPACK_BINARY + " " + Arguments + " >" +
                                (Output.empty() ? (Dir / "out").string() : Output) + " 2>" + (Dir / "err").string();
    const int Status = std::system(Command.c_str());
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Text(Dir / "out"), Text(Dir / "err")};
  }

  fs::path Dir, Work;
  bool HasDevices = false;
};

// One "fwpack: ..." line naming Why.
void ExpectOneLine(const Result& R, const std::string& Why) {
  EXPECT_THAT(R.Err, ::testing::StartsWith("fwpack: "));
  EXPECT_THAT(R.Err, HasSubstr(Why));
  ASSERT_FALSE(R.Err.empty());
  EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << R.Err;
}

TEST_F(FwpackFiles, EveryRefusalIsOneLineAndChangesNoFile) {
  struct Case {
    const char* What;
    std::string Arguments;
    int Status;
    const char* Why;
    bool NeedsDevices = false;
  };
  const std::string Volume = "volume --fv-base 0xFFF00000 ";
  const std::string Insert = "insert --fv in.fv --ffs peim.ffs --fv-base 0xFFF00000 ";
  const std::vector<Case> Cases = {
      {"output a character device", "file img.efi -o null", kRefused, "null: is a character device, not a regular file",
       true},
      {"volume output a character device", Volume + "-o null", kRefused, "is a character device", true},
      {"output a FIFO", "file img.efi -o fifo", kRefused, "fifo: is a FIFO, not a regular file"},
      {"output a folder", Insert + "-o folder", kRefused, "folder: is a directory, not a regular file"},
      {"output with another hard link", "file img.efi -o linked.ffs", kRefused, "2 hard links"},
      {"output the input image", "file img.efi -o img.efi", kRefused, "is also the input img.efi"},
      {"output a hard link of the input", "file img.efi -o img-hard.efi", kRefused, "is also the input img.efi"},
      {"TE image the input", "file img.efi -o new.ffs --te-image img.efi", kRefused, "is also the input"},
      {"TE image the output", "file img.efi -o new.ffs --te-image ./new.ffs", kRefused, "is also the output new.ffs"},
      {"volume output its file", Volume + "--ffs peim.ffs -o peim.ffs", kRefused, "is also the input peim.ffs"},
      {"insert output its file", Insert + "-o peim.ffs", kRefused, "is also the input peim.ffs"},
      {"insert output a link to its volume", Insert + "-o link-to-in", kRefused, "is also the input in.fv"},
      {"volume past 4 GiB", Volume + "--blocks 300 -o new.fv", kRefused, "would reach past 4 GiB"},
      {"volume of 4 GB", "volume --fv-base 0 --blocks 1000000 -o new.fv", kRefused, "larger than the 67108864 bytes"},
      {"volume of 2^64 blocks", "volume --fv-base 0 --blocks 18446744073709551615 -o new.fv", kRefused,
       "larger than the 67108864 bytes"},
      {"input a FIFO", "file fifo -o new.ffs", kRefused, "fifo: cannot read: is a FIFO, not a regular file"},
      {"input a folder", "file folder -o new.ffs", kRefused, "folder: cannot read: is a directory"},
      {"input a device", Volume + "--ffs zero -o new.fv", kRefused, "zero: cannot read: is a character device", true},
      {"input missing", "file none.efi -o new.ffs", kRefused, "none.efi: cannot read: no such file"},
      {"volume below address 0", "volume --fv-base 0 --ffs peim.ffs -o new.fv", kRefused, "below address 0"},
      {"bad --fv-base", "volume --fv-base zz -o new.fv", kUsage, "--fv-base zz: not an address"},
      {"--fv-base past 4 GiB", "volume --fv-base 0x100000000 -o new.fv", kUsage, "not below 4 GiB"},
      {"bad --erase-polarity", Volume + "--erase-polarity 2 -o new.fv", kUsage, "--erase-polarity 2: is 0 or 1"},
      {"missing option", "volume -o new.fv", kUsage, "--fv-base is required"},
      {"unknown option", "file img.efi -o new.ffs --bogus", kUsage, "--bogus"},
      {"no command", "", kUsage, "a command is required (commands: file, volume, insert, info)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    if (C.NeedsDevices && !HasDevices) continue;
    const Snapshot Before = Take(Work);
    const Result R = Run(C.Arguments);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    ExpectOneLine(R, C.Why);
    EXPECT_THAT(R.Err, Not(HasSubstr("0xFFFFFFFF")));
    EXPECT_EQ(Take(Work), Before);
  }
  if (!HasDevices) GTEST_SKIP() << "device rows need root (mknod); the other rows ran";
}

TEST_F(FwpackFiles, ALinkIsWrittenThroughAndAReplacedFileKeepsItsMode) {
  fs::permissions(Work / "old.ffs", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const Result R = Run("file img.efi -o link-to-old");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(fs::is_symlink(Work / "link-to-old"));
  EXPECT_EQ(fs::read_symlink(Work / "link-to-old"), "old.ffs");
  const Bytes Written = Read(Work / "old.ffs");
  ASSERT_GE(Written.size(), sizeof(EFI_FFS_FILE_HEADER));
  EXPECT_EQ(Written, BuildPeimFile(kPeimFileGuid, EFI_SECTION_TE, ConvertToTe(Read(Work / "img.efi")), kPeimUiName));
  struct stat Status = {};
  ASSERT_EQ(::stat((Work / "old.ffs").c_str(), &Status), 0);
  EXPECT_EQ(Status.st_mode & 07777, 0640u);
  for (const auto& Entry : fs::directory_iterator(Work))
    EXPECT_EQ(Entry.path().filename().string().find(".tmp."), std::string::npos) << Entry.path();
}

// "-" is standard input where a file is read and standard output where one is
// written: the bytes are those of the files named, the tool's own lines go to
// standard error then, and one input and one output at most may be "-".
TEST_F(FwpackFiles, StandardInputAndOutputStandForFiles) {
  ASSERT_EQ(Run("file img.efi -o named.ffs --te-image named.te").Status, 0);
  ASSERT_EQ(Run("volume --fv-base 0xFFF00000 --ffs named.ffs -o named.fv").Status, 0);
  ASSERT_EQ(Run("insert --fv in.fv --ffs named.ffs --fv-base 0xFFF00000 -o inserted.fv").Status, 0);
  struct Case {
    std::string Command;  // its output on standard output
    std::string Same;     // the file the same command wrote by name
  };
  const Case Cases[] = {
      {"file - -o - <img.efi", "named.ffs"},
      {"file img.efi -o piped.ffs --te-image -", "named.te"},
      {"volume --fv-base 0xFFF00000 --ffs - -o - <named.ffs", "named.fv"},
      {"insert --fv - --ffs named.ffs --fv-base 0xFFF00000 -o - <in.fv", "inserted.fv"},
      {"insert --fv in.fv --ffs - --fv-base 0xFFF00000 -o - <named.ffs", "inserted.fv"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Command);
    const Result R = Run(C.Command);
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Text(Work / C.Same));
    EXPECT_THAT(R.Err, HasSubstr("fwpack: "));
  }
  EXPECT_EQ(Read(Work / "piped.ffs"), Read(Work / "named.ffs"));
  const Snapshot Before = Take(Work);
  ExpectOneLine(Run("file img.efi -o - --te-image -"), "only one output can be standard output (-)");
  ExpectOneLine(Run("insert --fv - --ffs - --fv-base 0xFFF00000 -o x.fv <in.fv"),
                "only one input can be standard input (-)");
  ExpectOneLine(Run("info in.fv --html -"), "--html -: standard output carries the report");
  EXPECT_EQ(Take(Work), Before);
}

TEST_F(FwpackFiles, VersionHelpAndAFullStandardOutput) {
  Result R = Run("--version");
  EXPECT_EQ(R.Status, 0);
  EXPECT_THAT(R.Out, ::testing::MatchesRegex("fwpack [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  R = Run("--help");
  EXPECT_EQ(R.Status, 0);
  EXPECT_THAT(R.Out, HasSubstr("a symbolic link is written through"));
  EXPECT_THAT(R.Out, HasSubstr("Exit status: 0 written; 1 refused"));
  // The files and limits are stated once, in the tool's help; each command states its exit status.
  for (const char* Command : {"file", "volume", "insert", "info"}) {
    R = Run(std::string(Command) + " --help");
    EXPECT_EQ(R.Status, 0);
    EXPECT_THAT(R.Out, Not(HasSubstr("Files: an input"))) << Command;
    EXPECT_THAT(R.Out, HasSubstr("Exit status: 0 ")) << Command;
  }
  // A word that names no command is named, with the commands there are.
  for (const auto& [Arguments, Message] : std::vector<std::pair<std::string, std::string>>{
           {"list", "unknown command \"list\" (commands: file, volume, insert, info)"},
           {"-V", "unknown option \"-V\" (options: -h, --help, --version; commands: file, "}}) {
    R = Run(Arguments);
    EXPECT_EQ(R.Status, kUsage) << Arguments;
    ExpectOneLine(R, Message);
  }
  if (!HasDevices) GTEST_SKIP() << "a full device needs root (mknod)";
  ASSERT_EQ(::mknod((Work / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
  R = Run("--help", "full");
  EXPECT_EQ(R.Status, kRefused);
  EXPECT_THAT(R.Err, HasSubstr("standard output: cannot write"));
}

// A volume of 64 MiB takes long enough to write that the temporary can be
// caught: the process is stopped there, signalled and let go.
TEST_F(FwpackFiles, ASignalDuringTheWriteRemovesTheTemporary) {
  constexpr int kTries = 20;
  int Caught = 0;
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (int Try = 0; Try < kTries; ++Try) {
      const pid_t Pid = ::fork();
      if (Pid == 0) {
        ::signal(Signal, SIG_DFL);
        if (::chdir(Work.c_str()) != 0) ::_exit(127);
        const int Null = ::open("/dev/null", O_WRONLY);
        ::dup2(Null, STDOUT_FILENO);
        ::dup2(Null, STDERR_FILENO);
        ::execl(PEIM_FWPACK_BINARY, "fwpack", "volume", "--fv-base", "0", "--blocks", "16384", "-o", "old.ffs",
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      bool Stopped = false;
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!Stopped && std::chrono::steady_clock::now() < Deadline) {
        for (const auto& Entry : fs::directory_iterator(Work)) {
          if (!Entry.path().filename().string().starts_with("old.ffs.")) continue;
          ::kill(Pid, SIGSTOP);
          Stopped = true;
          break;
        }
        int Status = 0;
        if (!Stopped && ::waitpid(Pid, &Status, WNOHANG) == Pid) break;
      }
      int Status = 0;
      if (Stopped) {
        ::kill(Pid, Signal);
        ::kill(Pid, SIGCONT);
      }
      ::waitpid(Pid, &Status, 0);
      for (const auto& Entry : fs::directory_iterator(Work))
        EXPECT_FALSE(Entry.path().filename().string().starts_with("old.ffs.")) << Entry.path();
      if (Stopped && WIFSIGNALED(Status)) {
        ++Caught;
        EXPECT_EQ(WTERMSIG(Status), Signal);
        // Old or whole: the rename may have come just before the stop.
        const auto Size = fs::file_size(Work / "old.ffs");
        EXPECT_TRUE(Size == 3 || Size == 16384u * kDefaultBlockSize) << Size;
        break;
      }
    }
  }
  if (Caught == 0) GTEST_SKIP() << "no write was caught in " << kTries << " tries per signal";
  EXPECT_EQ(Caught, 3);
}

}  // namespace
}  // namespace fwpack
