// peisim against inputs a hostile or careless user gives: a FIFO with no
// writer wherever a file is read (refused at once, never waited on), TOML
// nested beyond any scenario, closed standard streams, a full standard output
// for --help, and scenario texts holding control bytes in the text report.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "peisim_process.h"
#include "peisim_run.h"

namespace peisim_test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A FIFO nobody writes: opening it for reading the usual way blocks forever.
void MakeFifo(const fs::path& Path) { ASSERT_EQ(::mkfifo(Path.c_str(), 0644), 0); }

TEST(PeisimHostileInput, AFifoIsRefusedWhereverAFileIsRead) {
  ScratchDir Dir;
  MakeFifo(Dir / "fifo");
  fs::create_directory(Dir / "efivars");
  MakeFifo(Dir / "efivars" / "NvmeRecoverHii-54138729-f65c-489d-af32-a93bb6d0d79c");
  WriteBytes(Dir / "bank-fifo.toml", "[cmos]\nfile = \"fifo\"\n");
  WriteBytes(Dir / "var-fifo.toml",
             "[[variable]]\nfile = \"efivars/NvmeRecoverHii-54138729-f65c-489d-af32-a93bb6d0d79c\"\n");
  WriteBytes(Dir / "vars-fifo.toml", "efivarfs = \"efivars\"\n");
  WriteBytes(Dir / "dump.txt", std::string(512, '0'));
  struct Case {
    const char* What;
    std::vector<std::string> Arguments;
    const char* Message;
  };
  const std::vector<Case> Cases = {
      {"scenario file", {"boot", "./fifo"}, "./fifo: cannot read: is a FIFO, not a regular file"},
      {"trace decode input", {"trace", "decode", "fifo"}, "fifo: cannot read: is a FIFO, not a regular file"},
      {"GUID list", {"trace", "decode", "dump.txt", "--guids", "fifo"}, "fifo: cannot read: is a FIFO"},
      {"[cmos] file", {"boot", "bank-fifo.toml"}, "cannot read: is a FIFO"},
      {"variable file", {"boot", "var-fifo.toml"}, "cannot read: is a FIFO"},
      {"FIFO in an efivarfs folder", {"boot", "vars-fifo.toml"}, "cannot read: is a FIFO"},
      {"--cmos", {"boot", "--cmos", "fifo"}, "--cmos fifo: is a FIFO, not a regular file"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    PeisimProcess Run(C.Arguments, Dir.Path());
    const ProcessResult Result = Run.Wait(std::chrono::seconds(20));
    EXPECT_EQ(Result.Signal, 0) << "still blocked after 20 s";
    EXPECT_EQ(Result.Status, 2) << Result.Err;
    EXPECT_EQ(Result.Out, "");
    EXPECT_EQ(CountLines(Result.Err), 1u) << Result.Err;
    EXPECT_THAT(Result.Err, HasSubstr(C.Message));
  }
  // capture reads an efivarfs folder too: the FIFO is reported, never waited on.
  PeisimProcess Capture({"capture", "--efivars", "efivars", "--out", "captured", "--partial", "--msr-dev", "none",
                         "--port-dev", "none", "--rtc", "none"},
                        Dir.Path());
  const ProcessResult Captured = Capture.Wait(std::chrono::seconds(20));
  EXPECT_EQ(Captured.Signal, 0) << "still blocked after 20 s";
  EXPECT_THAT(Captured.Out + Captured.Err, HasSubstr("is a FIFO"));
}

TEST(PeisimHostileInput, TomlNestedBeyondAnyScenarioIsRefusedBeforeParsing) {
  ScratchDir Dir;
  std::string Dotted = "[a";
  for (int I = 0; I < 50000; ++I) Dotted += ".a";
  const std::vector<std::pair<const char*, std::string>> Cases = {
      {"table header", Dotted + "]\n"},
      {"dotted key", "x" + Dotted.substr(2) + " = 1\n"},
      {"arrays", "x = " + std::string(50000, '[') + std::string(50000, ']') + "\n"},
      {"inline tables",
       [] {
         std::string Text = "x = ";
         for (int I = 0; I < 20000; ++I) Text += "{a = ";
         return Text + "1" + std::string(20000, '}') + "\n";
       }()},
      {"after a string holding brackets", "name = \"[[[[ a.b.c \"\ny = " + std::string(100, '[') + "\n"},
  };
  for (const auto& [What, Text] : Cases) {
    SCOPED_TRACE(What);
    WriteBytes(Dir / "deep.toml", Text);
    ExpectRefused(RunPeisim({"boot", "deep.toml"}, Dir.Path()), "nested deeper than 64 levels");
  }
  // Depth a scenario may really use, and dots and brackets inside strings
  // and comments, are not counted.
  WriteBytes(Dir / "fine.toml",
             "name = \"a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v."
             "w.x.y.z.[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"\n"
             "# [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n"
             "[msr]\n0xCF = 0\n[rtc.registers]\n0x08 = 0x20\n");
  const RunResult Fine = RunPeisim({"boot", "fine.toml"}, Dir.Path());
  EXPECT_EQ(Fine.Status, 0) << Fine.Err;
}

// With standard output closed, the first file peisim opens would become
// descriptor 1 and receive the report: the bank's lock file here.
TEST(PeisimHostileInput, ClosedStandardStreamsTakeNoFileOfTheRun) {
  ScratchDir Dir;
  const std::string Command =
      "cd " + Quote(Dir.Path().string()) + " && " + Quote(PEISIM_BINARY) + " boot --cmos b.bin >&- 2>&- <&-";
  const int Raw = std::system(Command.c_str());
  ASSERT_TRUE(WIFEXITED(Raw));
  EXPECT_EQ(WEXITSTATUS(Raw), 0);
  EXPECT_EQ(fs::file_size(Dir / "b.bin"), 256u);
  EXPECT_EQ(fs::file_size(Dir / "b.bin.lock"), 0u);
}

TEST(PeisimHostileInput, HelpToAFullOutputIsAnOutputError) {
  ScratchDir Dir;
  // /dev/full's own device numbers, made here (root only).
  if (::mknod((Dir / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) GTEST_SKIP() << "mknod needs root";
  for (const char* Words : {"--help", "boot --help", "--version"}) {
    SCOPED_TRACE(Words);
    const std::string Command =
        "cd " + Quote(Dir.Path().string()) + " && " + Quote(PEISIM_BINARY) + " " + Words + " >full 2>err";
    const int Raw = std::system(Command.c_str());
    ASSERT_TRUE(WIFEXITED(Raw));
    EXPECT_EQ(WEXITSTATUS(Raw), 3);
    EXPECT_EQ(ReadText(Dir / "err"), "peisim: standard output: cannot write: No space left on device\n");
  }
}

TEST(PeisimHostileInput, TheTextReportShowsControlBytesEscaped) {
  ScratchDir Dir;
  WriteBytes(Dir / "s.toml",
             "name = \"red\\u001B[31m\\r\\nfake line\\u0000\"\n"
             "description = \"two\\nlines\\u001B[0m\"\n"
             "[msr]\n0xCF = 0\n"
             "[[module]]\nname = \"Mod\\u001B[2J\\r\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n");
  const RunResult Result = RunPeisim({"boot", "s.toml"}, Dir.Path());
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_EQ(Result.Out.find('\x1B'), std::string::npos);
  EXPECT_EQ(Result.Out.find('\r'), std::string::npos);
  EXPECT_EQ(Result.Out.find('\0'), std::string::npos);
  EXPECT_THAT(Result.Out, HasSubstr("Scenario red\\x1B[31m\\r\\nfake line\\x00 ("));
  EXPECT_THAT(Result.Out, HasSubstr("two\\nlines\\x1B[0m\n"));
  EXPECT_THAT(Result.Out, HasSubstr("Mod\\x1B[2J\\r"));
}

}  // namespace
}  // namespace peisim_test

namespace peisim_test {
namespace {

// capture writes the upper 128 bytes of the bank (cmos.bin): every command
// that reads a bank without writing it back takes that file.
TEST(PeisimHostileInput, ACapturedUpperBankIsTakenWhereverABankIsRead) {
  ScratchDir Dir;
  std::string Upper(128, '\0');
  Upper[0x18] = 1;  // the trace flag, CMOS 0x98
  WriteBytes(Dir / "cmos.bin", Upper);
  WriteBytes(Dir / "s.toml", "[msr]\n0xCF = 0\n[cmos]\nfile = \"cmos.bin\"\n");
  const RunResult Scenario = RunPeisim({"boot", "s.toml"}, Dir.Path());
  EXPECT_EQ(Scenario.Status, 0) << Scenario.Err;
  EXPECT_THAT(Scenario.Out, HasSubstr("scenario sets 128 bytes"));
  const RunResult ReadOnly = RunPeisim({"boot", "s.toml", "--cmos-readonly", "cmos.bin"}, Dir.Path());
  EXPECT_EQ(ReadOnly.Status, 0) << ReadOnly.Err;
  const RunResult Decode = RunPeisim({"trace", "decode", "cmos.bin"}, Dir.Path());
  EXPECT_EQ(Decode.Status, 0) << Decode.Err;
  EXPECT_THAT(Decode.Out, HasSubstr("(binary, upper 128 bytes)"));
  EXPECT_EQ(ReadText(Dir / "cmos.bin"), Upper);
}

}  // namespace
}  // namespace peisim_test
