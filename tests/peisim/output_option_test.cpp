// -o FILE on every command that prints a report: the file holds exactly what
// standard output would have, "-" is standard output, and the file is checked
// before any work as every output is (never one of the inputs, never a FIFO,
// a folder or a file with other hard links, a link written through) and left
// as it was by a run that is refused.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "peisim_run.h"

namespace peisim_test {
namespace {

using ::testing::HasSubstr;

TEST(PeisimOutput, TheFileHoldsWhatStandardOutputWould) {
  ScratchDir Dir;
  WriteBytes(Dir / "bank.bin", std::string(256, '\0'));
  const std::vector<std::vector<std::string>> Commands = {
      {"boot", "pcd-write-fails"},          {"boot", "--json", "--boots", "2"},
      {"scenario", "show", "seed-warning"}, {"scenarios", "--json"},
      {"trace", "decode", "bank.bin"},      {"format", "%a|%X", "str:x", "int:7"},
      {"check", "default", "--json"},       {"boot", "fault-no-core-capabilities-msr"},
  };
  for (const auto& Command : Commands) {
    SCOPED_TRACE(Command.front() + " " + Command[1]);
    const RunResult Printed = RunPeisim(Command, Dir.Path());
    std::vector<std::string> ToFile = Command;
    ToFile.insert(ToFile.end(), {"-o", "report.txt"});
    const RunResult Written = RunPeisim(ToFile, Dir.Path());
    EXPECT_EQ(Written.Status, Printed.Status) << Written.Err;
    EXPECT_EQ(Written.Out, "");
    EXPECT_EQ(Written.Err, Printed.Err);
    EXPECT_FALSE(Printed.Out.empty());
    EXPECT_EQ(ReadText(Dir / "report.txt"), Printed.Out);
    std::vector<std::string> ToStandardOutput = Command;
    ToStandardOutput.insert(ToStandardOutput.end(), {"--output", "-"});
    EXPECT_EQ(RunPeisim(ToStandardOutput, Dir.Path()).Out, Printed.Out);
  }
}

TEST(PeisimOutput, TheFileIsCheckedBeforeAnyWorkAndLeftAloneWhenRefused) {
  ScratchDir Dir;
  WriteBytes(Dir / "own.toml", RunPeisim({"scenario", "show", "default"}).Out);
  WriteBytes(Dir / "bank.bin", std::string(256, '\x5A'));
  WriteBytes(Dir / "kept.txt", "kept\n");
  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Dir / "folder");
  WriteBytes(Dir / "linked.txt", "linked\n");
  ASSERT_EQ(::link((Dir / "linked.txt").c_str(), (Dir / "second-link.txt").c_str()), 0);
  struct Case {
    std::vector<std::string> Arguments;
    const char* Message;
  };
  const Case Cases[] = {
      {{"boot", "own.toml", "-o", "own.toml"}, "-o own.toml: is also the input own.toml; not overwritten"},
      {{"boot", "--cmos", "bank.bin", "-o", "bank.bin"}, "-o bank.bin: is also the input bank.bin"},
      {{"trace", "decode", "bank.bin", "-o", "bank.bin"}, "is also the input bank.bin"},
      {{"boot", "--html", "page.html", "-o", "page.html"}, "-o page.html: is also the output page.html"},
      {{"check", "default", "--junit", "x.xml", "-o", "x.xml"}, "is also the output x.xml"},
      {{"scenario", "show", "default", "-o", "fifo"}, "fifo: is a FIFO, not a regular file"},
      {{"scenarios", "-o", "folder"}, "folder: is a directory, not a regular file"},
      {{"scenarios", "-o", "second-link.txt"}, "second-link.txt: has 2 hard links"},
      {{"scenarios", "-o", ""}, "-o \"\": expected a file name"},
      // Bad input found later leaves an existing report as it was.
      {{"boot", "no-such-scenario", "-o", "kept.txt"}, "no-such-scenario"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    ExpectRefused(RunPeisim(C.Arguments, Dir.Path()), C.Message);
  }
  EXPECT_EQ(ReadText(Dir / "kept.txt"), "kept\n");
  EXPECT_EQ(ReadText(Dir / "linked.txt"), "linked\n");
  EXPECT_EQ(ReadText(Dir / "bank.bin"), std::string(256, '\x5A'));
  EXPECT_THAT(ReadText(Dir / "own.toml"), HasSubstr("[expect]"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "page.html"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "x.xml"));

  // A link is written through to the file it names; a replaced file keeps its mode.
  std::filesystem::create_symlink("target.txt", Dir / "link.txt");
  WriteBytes(Dir / "target.txt", "old\n");
  ASSERT_EQ(::chmod((Dir / "target.txt").c_str(), 0640), 0);
  const RunResult Through = RunPeisim({"scenarios", "-o", "link.txt"}, Dir.Path());
  EXPECT_EQ(Through.Status, 0) << Through.Err;
  EXPECT_TRUE(std::filesystem::is_symlink(Dir / "link.txt"));
  EXPECT_EQ(ReadText(Dir / "target.txt"), RunPeisim({"scenarios"}).Out);
  struct stat Status = {};
  ASSERT_EQ(::stat((Dir / "target.txt").c_str(), &Status), 0);
  EXPECT_EQ(Status.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace peisim_test
