// One table of images for the packer and the emulator's loader: each hostile
// change of the fixture image is refused by both (the emulator's rules, the
// packer's file command, and the packer's insert of a file holding it), and
// the image as built is taken by all three.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "emu/image_rules.h"
#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/peim_file.h"
#include "tools/fwpack/volume_insert.h"

namespace fwpack {
namespace {

namespace fs = std::filesystem;

// PE32+ field offsets (from the "PE" signature, and within a section header).
constexpr size_t kLfanewOffset = 0x3C;
// The 4-byte signature and the 20-byte file header come before the optional header. The offsets
// built on this one count from the signature, so Pe() has to be added to them.
constexpr size_t kOptionalHeader = 24;
constexpr size_t kEntryPoint = kOptionalHeader + 16;
// Here the name stands for a field offset in the PE header, not for the alignment of firmware file
// sections that fwpack_test.cpp uses under the same name.
constexpr size_t kSectionAlignment = kOptionalHeader + 32;
constexpr size_t kSizeOfImage = kOptionalHeader + 56;
constexpr size_t kSubsystem = kOptionalHeader + 68;
// In PE32+ the data directories start 112 bytes into the optional header and take 8 bytes each.
// The import directory is the second, hence the extra 8.
constexpr size_t kImportDirectory = kOptionalHeader + 112 + 8;
constexpr size_t kSizeOfOptionalHeader = 20;
constexpr size_t kSectionVirtualSize = 8;
constexpr UINT64 kBase = 0xFFF00000;

Bytes Fixture() {
  std::ifstream In(PEIM_FWPACK_FIXTURE_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

UINT32 Load32(const Bytes& Image, size_t At) {
  UINT32 Value = 0;
  std::memcpy(&Value, Image.data() + At, sizeof(Value));
  return Value;
}
void Store32(Bytes& Image, size_t At, UINT32 Value) { std::memcpy(Image.data() + At, &Value, sizeof(Value)); }
void Store16(Bytes& Image, size_t At, UINT16 Value) { std::memcpy(Image.data() + At, &Value, sizeof(Value)); }

size_t Pe(const Bytes& Image) { return Load32(Image, kLfanewOffset); }
// The section table starts right after the optional header, whose length is read from the file
// header. With the usual 240 bytes the first section header is 264 bytes after the signature.
size_t FirstSection(const Bytes& Image) {
  UINT16 OptionalSize = 0;
  std::memcpy(&OptionalSize, Image.data() + Pe(Image) + kSizeOfOptionalHeader, sizeof(OptionalSize));
  return Pe(Image) + kOptionalHeader + OptionalSize;
}

struct Change {
  const char* What;
  std::function<void(Bytes&)> Apply;
};

const std::vector<Change>& Changes() {
  // Each change finds its fields through the image's own headers when it is applied, so it needs
  // an image whose headers are still intact. The import entry sets two fields, RVA and size, since
  // a directory needs both.
  static const std::vector<Change> Table = {
      {"SizeOfImage 0", [](Bytes& I) { Store32(I, Pe(I) + kSizeOfImage, 0); }},
      {"SizeOfImage 0xFFFFFFFF", [](Bytes& I) { Store32(I, Pe(I) + kSizeOfImage, 0xFFFFFFFF); }},
      {"VirtualSize 0xFFFFFFF0", [](Bytes& I) { Store32(I, FirstSection(I) + kSectionVirtualSize, 0xFFFFFFF0); }},
      {"entry point 0xFFFFFFF0", [](Bytes& I) { Store32(I, Pe(I) + kEntryPoint, 0xFFFFFFF0); }},
      {"subsystem 10 (EFI application)", [](Bytes& I) { Store16(I, Pe(I) + kSubsystem, 10); }},
      {"an import directory",
       [](Bytes& I) {
         Store32(I, Pe(I) + kImportDirectory, 0x1000);
         Store32(I, Pe(I) + kImportDirectory + 4, 0x28);
       }},
      {"SectionAlignment 0", [](Bytes& I) { Store32(I, Pe(I) + kSectionAlignment, 0); }},
      {"SectionAlignment 3", [](Bytes& I) { Store32(I, Pe(I) + kSectionAlignment, 3); }},
  };
  return Table;
}

class ImageRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string
    // that ends with them.
    std::string Template = (fs::temp_directory_path() / "fwpack-rules-XXXXXX").string();
    Dir = ::mkdtemp(Template.data());
  }
  void TearDown() override { fs::remove_all(Dir); }

  // fwpack file IMAGE -o OUT: its exit status.
  int PackFile(const Bytes& Image) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(Dir / "img.efi", std::ios::binary).write(reinterpret_cast<const char*>(Image.data()), Image.size());
    const std::string Command = std::string(PEIM_FWPACK_BINARY) + " file " + (Dir / "img.efi").string() + " -o " +
                                (Dir / "out.ffs").string() + " >/dev/null 2>" + (Dir / "err").string();
    const int Status = std::system(Command.c_str());
    // std::system returns a wait status, not an exit status. A shell that did not exit normally
    // gives -1, which matches neither expected result.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  std::string Err() const {
    std::ifstream In(Dir / "err");
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  fs::path Dir;
};

// A firmware file carrying Image as its PE32 section, inserted into an empty
// volume: true when the packer places it.
bool Inserts(const Bytes& Image) {
  // A throw from either step counts as a refusal: BuildPeimFile may reject the image before
  // InsertFile sees it. The volume is new on each call, so a file placed earlier cannot cause a
  // refusal for its name.
  try {
    const Bytes File = BuildPeimFile(kPeimFileGuid, EFI_SECTION_PE32, Image, kPeimUiName);
    (void)InsertFile(BuildFirmwareVolume({}, VolumeShape{}), File, kBase);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The counterpart of the refusal test: without it, a packer that rejected every image would pass.
TEST_F(ImageRules, TheBuiltImageIsTakenByTheLoaderAndThePacker) {
  const Bytes Image = Fixture();
  std::string Error;
  EXPECT_TRUE(peim::emu::CheckModuleImage(Image, Error)) << Error;
  EXPECT_EQ(PackFile(Image), 0) << Err();
  EXPECT_TRUE(Inserts(Image));
}

TEST_F(ImageRules, EveryHostileImageIsRefusedByTheLoaderAndThePacker) {
  for (const Change& C : Changes()) {
    SCOPED_TRACE(C.What);
    // Starts from a new copy each time, so that a refusal is due to this change alone and not to
    // one left from an earlier round.
    Bytes Image = Fixture();
    C.Apply(Image);
    std::string Error;
    EXPECT_FALSE(peim::emu::CheckModuleImage(Image, Error));
    EXPECT_EQ(PackFile(Image), 1);
    const std::string Message = Err();
    EXPECT_THAT(Message, ::testing::StartsWith("fwpack: "));
    EXPECT_EQ(std::count(Message.begin(), Message.end(), '\n'), 1) << Message;
    // The directory is shared by all rounds of the loop, so output left behind by an earlier image
    // would be noticed here too.
    EXPECT_FALSE(fs::exists(Dir / "out.ffs"));
    EXPECT_FALSE(Inserts(Image));
  }
}

}  // namespace
}  // namespace fwpack
