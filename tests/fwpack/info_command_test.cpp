// "fwpack info" as a user runs it: text and JSON on standard output, the file
// or standard input, exit status 0 when every check passes, 1 when one fails
// or the file holds no firmware, 2 for a bad command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/numbers.h"
#include "tools/fwpack/peim_file.h"
#include "tools/fwpack/volume_insert.h"

namespace fwpack {
namespace {

namespace fs = std::filesystem;

// The volume is built for this base and the commands name the same one; the rebased check compares
// the image with the address that follows from it.
constexpr UINT64 kBase = 0xFFF00000;

std::string ReadText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& Path, const Bytes& Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), Data.size());
}

struct Result {
  int Status = -1;
  std::string Out, Err;
};

// SetUp builds a valid volume holding the module as a TE image and keeps its bytes in Good. Tests
// either pass good.fv to Run or damage a copy of Good, so that a reported problem comes from their
// own change.
class InfoCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directories.
    Dir = fs::temp_directory_path() / ("fwpack-info-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    const std::string Pe = ReadText(PEIM_FWPACK_FIXTURE_IMAGE);
    const Bytes File =
        BuildPeimFile(kPeimFileGuid, EFI_SECTION_TE, ConvertToTe(Bytes(Pe.begin(), Pe.end())), kPeimUiName);
    Placement Where;
    Good = InsertFile(BuildFirmwareVolume({}, VolumeShape{}), File, kBase, &Where);
    // InsertFile chooses the address; it is saved so that the JSON output can be compared with
    // what the packer really did.
    ImageBase = Where.ImageBase;
    Write(Dir / "good.fv", Good);
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Arguments reach the shell unquoted, which the tests rely on to redirect standard input and to
  // pass an empty argument as ''. Each run overwrites the files out and err, so both are read
  // before returning.
  Result Run(const std::string& Arguments) {
    const std::string Command = std::string(PEIM_FWPACK_BINARY) + " info " + Arguments + " >" + (Dir / "out").string() +
                                " 2>" + (Dir / "err").string();
    const int Status = std::system(Command.c_str());
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, ReadText(Dir / "out"), ReadText(Dir / "err")};
  }

  fs::path Dir;
  Bytes Good;
  UINT64 ImageBase = 0;
};

TEST_F(InfoCommand, TextAndJsonOfAVolumeFromAFileOrStandardInput) {
  const std::string Path = (Dir / "good.fv").string();
  const Result Text = Run(Path + " --base " + Hex(kBase));
  ASSERT_EQ(Text.Status, 0) << Text.Out << Text.Err;
  EXPECT_NE(Text.Out.find("firmware volume, 0x1000 bytes, base 0xFFF00000 (given)"), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find("[aligned ok, rebased ok]"), std::string::npos) << Text.Out;
  // The 72-byte volume header is followed by a 32-byte pad file, which puts the module at 104, or
  // 0x68. Its data then starts 24 bytes later at 0x80, a 128-byte boundary.
  EXPECT_NE(Text.Out.find("this module (1A98E591-BF73-40FD-8856-D6E950A8411A): file at 0x68"), std::string::npos)
      << Text.Out;
  EXPECT_NE(Text.Out.find("problems: none"), std::string::npos);
  // The name - selects standard input, and the report must be the same as for the named file.
  EXPECT_EQ(Run("- --base " + Hex(kBase) + " <" + Path).Out, Text.Out);

  const Result Json = Run(Path + " --base " + Hex(kBase) + " --json");
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  const nlohmann::json Doc = nlohmann::json::parse(Json.Out);
  EXPECT_EQ(Doc["schema_version"], 1);
  EXPECT_EQ(Doc["input"]["base"], "0xFFF00000");
  // Index 1, because the pad file in front of the module is listed as file 0.
  const auto& Module = Doc["volumes"][0]["files"][1];
  EXPECT_EQ(Module["name"], "1A98E591-BF73-40FD-8856-D6E950A8411A");
  EXPECT_EQ(Module["state_stored"], "0xF8");
  // The module's sections are the dependency expression, the raw filler, the image and the name,
  // so the image is at index 2.
  const auto& Image = Module["sections"][2]["image"];
  EXPECT_EQ(Image["image_base"], Hex(ImageBase));
  EXPECT_EQ(Image["checks"]["rebased"], "pass");
  EXPECT_TRUE(Doc["problems"].empty());
}

TEST_F(InfoCommand, AFailedCheckOrNoFirmwareIsStatus1AndABadCommandLine2) {
  Bytes Damaged = Good;
  // The flipped byte is in the file's data, not its header, so the data checksum fails while the
  // header checksum still holds. XOR with 0xFF changes the byte whatever its value is.
  Damaged[0x68 + 0x200] ^= 0xFF;  // in the module image's code
  Write(Dir / "damaged.fv", Damaged);
  const Result Bad = Run((Dir / "damaged.fv").string());
  EXPECT_EQ(Bad.Status, 1);
  EXPECT_NE(Bad.Out.find("problems: 1\n  volume at 0x0, file 1A98E591-BF73-40FD-8856-D6E950A8411A at 0x68: bad data "
                         "checksum\n"),
            std::string::npos)
      << Bad.Out;

  // A block of 0xFF bytes looks like erased flash: readable input, but with no volume, file or
  // image in it.
  Write(Dir / "blank.bin", Bytes(0x1000, 0xFF));
  const Result Blank = Run((Dir / "blank.bin").string());
  EXPECT_EQ(Blank.Status, 1);
  EXPECT_EQ(Blank.Err, "fwpack: " + (Dir / "blank.bin").string() +
                           ": no firmware volume, firmware file or PE32+/TE image found\n");
  EXPECT_EQ(Blank.Out, "");

  EXPECT_EQ(Run((Dir / "good.fv").string() + " --base 4GiB").Status, 2);
  EXPECT_EQ(Run("").Status, 2);
}

// --html draws the layout (the browser checks the drawing: tests/pages); the
// page leads with the failed checks, and no page is written for a file that
// holds no firmware or for a bad command line.
TEST_F(InfoCommand, HtmlPageLeadsWithTheProblemsAndIsWrittenOnlyForFirmware) {
  Bytes Damaged = Good;
  Damaged[0x68 + 0x200] ^= 0xFF;
  Write(Dir / "damaged.fv", Damaged);
  const fs::path Page = Dir / "damaged.html";
  // A failed check gives status 1 and the page is still written, unlike the blank input below,
  // which has the same status but no page.
  EXPECT_EQ(Run((Dir / "damaged.fv").string() + " --html " + Page.string()).Status, 1);
  const std::string Html = ReadText(Page);
  const size_t Problem = Html.find(
      "<li class=\"problem\">0x68 volume at 0x0, file 1A98E591-BF73-40FD-8856-"
      "D6E950A8411A at 0x68: bad data checksum</li>");
  EXPECT_NE(Problem, std::string::npos) << Html.substr(0, 2000);
  // Compares positions in the page text: first the outcome header, then the problem, then the
  // drawing.
  EXPECT_LT(Html.find("<header class=\"outcome fault\""), Problem);
  EXPECT_LT(Problem, Html.find("<svg"));

  Write(Dir / "blank.bin", Bytes(0x1000, 0xFF));
  EXPECT_EQ(Run((Dir / "blank.bin").string() + " --html " + (Dir / "blank.html").string()).Status, 1);
  EXPECT_FALSE(fs::exists(Dir / "blank.html"));
  // The quotes make the shell pass an empty argument, so the option does have a value and the
  // error is about that value.
  const Result Empty = Run((Dir / "good.fv").string() + " --html ''");
  EXPECT_EQ(Empty.Status, 2);
  EXPECT_EQ(Empty.Err, "fwpack: --html \"\": expected a file name\n");
}

}  // namespace
}  // namespace fwpack
