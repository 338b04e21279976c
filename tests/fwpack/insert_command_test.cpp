// "fwpack insert" as a user runs it: the output is the inserted volume, the
// input is never changed, a refusal is one line with exit status 1 and leaves
// no output or temporary file behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/peim_file.h"
#include "tools/fwpack/volume_insert.h"
#include "tools/fwpack/volume_reader.h"

namespace fwpack {
namespace {

namespace fs = std::filesystem;

Bytes Read(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& Path, const Bytes& Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), Data.size());
}

class InsertCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("fwpack-insert-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Write(Dir / "in.fv", BuildFirmwareVolume({}, VolumeShape{}));
    Write(Dir / "peim.ffs",
          BuildPeimFile(kPeimFileGuid, EFI_SECTION_TE, ConvertToTe(Read(PEIM_FWPACK_FIXTURE_IMAGE)), kPeimUiName));
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Exit status; Error receives stderr.
  int Run(const std::string& In, const std::string& Out, std::string& Error) {
    const fs::path Log = Dir / "stderr";
    const std::string Command = std::string(PEIM_FWPACK_BINARY) + " insert --fv " + (Dir / In).string() + " --ffs " +
                                (Dir / "peim.ffs").string() + " --fv-base 0xFFF00000 -o " + (Dir / Out).string() +
                                " >/dev/null 2>" + Log.string();
    const int Status = std::system(Command.c_str());
    const Bytes Text = Read(Log);
    Error.assign(Text.begin(), Text.end());
    fs::remove(Log);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(Dir), {})); }

  fs::path Dir;
};

TEST_F(InsertCommand, WritesTheInsertedVolumeAndNeverChangesTheInput) {
  const Bytes In = Read(Dir / "in.fv");
  std::string Error;
  ASSERT_EQ(Run("in.fv", "out.fv", Error), 0) << Error;
  EXPECT_EQ(Read(Dir / "in.fv"), In);
  EXPECT_EQ(Read(Dir / "out.fv"), InsertFile(In, Read(Dir / "peim.ffs"), 0xFFF00000));
  EXPECT_EQ(Entries(), 3u);  // in.fv, peim.ffs, out.fv: no temporary file left
}

TEST_F(InsertCommand, RefusalsAreOneLineAndLeaveTheFilesAlone) {
  std::string Error;
  ASSERT_EQ(Run("in.fv", "out.fv", Error), 0) << Error;
  const Bytes Out = Read(Dir / "out.fv");
  // The file is in out.fv already: inserting it again into out.fv is refused,
  // and out2.fv is not written.
  EXPECT_EQ(Run("out.fv", "out2.fv", Error), 1);
  EXPECT_EQ(Error, "fwpack: the volume already holds a file named 1A98E591-BF73-40FD-8856-D6E950A8411A\n");
  EXPECT_FALSE(fs::exists(Dir / "out2.fv"));
  // Writing over the input is refused before anything is read.
  EXPECT_EQ(Run("in.fv", "in.fv", Error), 1);
  EXPECT_NE(Error.find("in.fv: is also the input"), std::string::npos) << Error;
  EXPECT_EQ(Read(Dir / "out.fv"), Out);
  EXPECT_EQ(Entries(), 3u);
}

}  // namespace
}  // namespace fwpack

namespace fwpack {
namespace {

namespace fs = std::filesystem;

// "fwpack volume" without --blocks takes the fewest blocks that hold the
// files and their pad files: one block less does not.
TEST_F(InsertCommand, VolumeTakesTheFewestBlocksThatHoldTheFiles) {
  const auto Volume = [&](const std::string& Blocks, const std::string& Out) {
    const std::string Command = std::string(PEIM_FWPACK_BINARY) + " volume --fv-base 0xFFF00000 --ffs " +
                                (Dir / "peim.ffs").string() + Blocks + " -o " + (Dir / Out).string() +
                                " >/dev/null 2>&1";
    const int Status = std::system(Command.c_str());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  };
  ASSERT_EQ(Volume("", "fewest.fv"), 0);
  const size_t Size = fs::file_size(Dir / "fewest.fv");
  ASSERT_EQ(Size % kDefaultBlockSize, 0u);
  const size_t Blocks = Size / kDefaultBlockSize;
  // Header, pad file and module file end within the last block.
  EXPECT_GT(ReadVolume(Read(Dir / "fewest.fv")).FreeStart, Size - kDefaultBlockSize);
  if (Blocks > 1) {
    EXPECT_EQ(Volume(" --blocks " + std::to_string(Blocks - 1), "fewer.fv"), 1);
  }
  EXPECT_EQ(Volume(" --blocks " + std::to_string(Blocks), "same.fv"), 0);
  EXPECT_EQ(Read(Dir / "same.fv"), Read(Dir / "fewest.fv"));
}

}  // namespace
}  // namespace fwpack
