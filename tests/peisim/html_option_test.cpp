// --html of boot and trace decode: the page is written only when the run
// succeeds, and never over anything but a regular file the user may write.
// What the pages show is checked in a browser (tests/pages).
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "peisim_run.h"

namespace peisim_test {
namespace {

using ::testing::HasSubstr;

// Runs boot and trace decode with --html in a scratch folder and checks both the answer and what
// is left on disk. One test gives bad arguments or inputs and expects no page; the other aims the
// page at targets that must survive, then at names that may be written. A refusal is status 2 with
// the reason on standard error.
TEST(PeisimHtml, BadInputWritesNoPage) {
  struct Case {
    const char* What;
    std::vector<std::string> Arguments;
    std::string Message;
  };
  const Case Cases[] = {
      {"boots out of range", {"boot", "--boots", "0", "--html", "page.html"}, "--boots \"0\""},
      {"no such scenario", {"boot", "./none.toml", "--html", "page.html"}, "no such file"},
      {"no such dump", {"trace", "decode", "none.bin", "--html", "page.html"}, "none.bin: cannot read"},
      {"an empty page name", {"boot", "--html", ""}, "argument --html \"\": expected a file name"},
      {"an empty page name for a dump", {"trace", "decode", "bank.bin", "--html", ""}, "--html \"\""},
  };
  ScratchDir Dir;
  // A readable bank leaves the empty page name as the only thing wrong in the last row.
  WriteBytes(Dir / "bank.bin", std::string(256, '\0'));
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    RunResult Result = RunPeisim(C.Arguments, Dir.Path());
    EXPECT_EQ(Result.Status, 2);
    // The refusal comes before any part of the report is printed.
    EXPECT_EQ(Result.Out, "");
    EXPECT_THAT(Result.Err, HasSubstr(C.Message));
    EXPECT_FALSE(std::filesystem::exists(Dir / "page.html"));
  }
}

TEST(PeisimHtml, OnlyARegularWritableFileIsReplaced) {
  ScratchDir Dir;
  WriteBytes(Dir / "bank.bin", std::string(256, '\0'));
  WriteBytes(Dir / "kept.txt", "the user's text");
  // The link leads to a writable regular file, so a check that followed it would find nothing to
  // refuse and the page would land in kept.txt.
  std::filesystem::create_symlink("kept.txt", Dir / "link.html");
  // Nobody reads this FIFO, so an ordinary open for writing would block; the kind of file has to
  // be found out without one.
  ASSERT_EQ(::mkfifo((Dir / "fifo.html").c_str(), 0600), 0);
  std::filesystem::create_directory(Dir / "folder.html");
  WriteBytes(Dir / "readonly.html", "read-only");
  std::filesystem::permissions(Dir / "readonly.html", std::filesystem::perms::owner_read);
  struct Case {
    const char* Target;
    std::string Message;
  };
  const Case Cases[] = {{"link.html", "a symbolic link"},
                        {"fifo.html", "not a regular file"},
                        {"folder.html", "not a regular file"},
                        {"readonly.html", "not writable"}};
  for (const auto& C : Cases) {
    // Both commands must refuse each target. The boot keeps its bank in bank.bin, which lets the
    // comparison after the loop tell whether it ran.
    for (const std::vector<std::string>& Command : {std::vector<std::string>{"boot", "--cmos", "bank.bin"},
                                                    std::vector<std::string>{"trace", "decode", "bank.bin"}}) {
      SCOPED_TRACE(std::string(C.Target) + " " + Command[0]);
      std::vector<std::string> Arguments = Command;
      Arguments.insert(Arguments.end(), {"--html", C.Target});
      RunResult Result = RunPeisim(Arguments, Dir.Path());
      EXPECT_EQ(Result.Status, 2);
      EXPECT_THAT(Result.Err, HasSubstr(C.Message));
    }
  }
  EXPECT_EQ(ReadText(Dir / "kept.txt"), "the user's text");
  // The kind is checked as well as the content: writing a new file and renaming it over the target
  // would leave kept.txt intact but turn the link, or the FIFO, into a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(Dir / "link.html"));
  EXPECT_TRUE(std::filesystem::is_fifo(Dir / "fifo.html"));
  EXPECT_EQ(ReadText(Dir / "readonly.html"), "read-only");
  EXPECT_EQ(ReadText(Dir / "bank.bin"), std::string(256, '\0'));  // no boot ran

  // A writable file is replaced by the page; a missing one is created.
  WriteBytes(Dir / "old.html", "old");
  // Decoding only reads bank.bin, so both passes have the same input and differ just in whether
  // the target exists.
  for (const char* Target : {"old.html", "new.html"}) {
    RunResult Result = RunPeisim({"trace", "decode", "bank.bin", "--html", Target}, Dir.Path());
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    // The page must begin the file, so the old text cannot still stand in front of it.
    EXPECT_TRUE(ReadText(Dir / Target).starts_with("<!DOCTYPE html>"));
  }
}

}  // namespace
}  // namespace peisim_test
