// The firmware image on a bare emulated CPU, for tests that call one of its
// functions directly (found through peim.map) without the simulated platform:
// the image laid out at its own pages, a stack, an arena of memory that host
// code and the image see at the same address, and a return trap.
#ifndef PEIM_TESTS_EMU_IMAGE_CODE_H_
#define PEIM_TESTS_EMU_IMAGE_CODE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "emu/dwarf_lines.h"
#include "emu/emu_cpu.h"
#include "emu/host_pages.h"
#include "emu/image_coverage.h"
#include "emu/pe_loader.h"
#include "tests/emu/bare_devices.h"
#include "tests/emu/builtin_boots.h"
#include "tests/emu/fixture_image.h"

namespace peim::emu::testing {

constexpr size_t kImageCodeArenaSize = 64 * 1024;
constexpr size_t kImageCodeStackSize = 64 * 1024;
constexpr size_t kArenaAlignment = 8;

// Bump allocation in memory mapped read/write at the same address for both.
class Arena {
 public:
  explicit Arena(HostPages& Pages) : pages_(Pages) {}
  uint64_t Put(const void* Bytes, size_t Size) {
    uint8_t* At = Reserve(Size);
    if (Size != 0) std::memcpy(At, Bytes, Size);
    return reinterpret_cast<uintptr_t>(At);
  }
  uint64_t Text(const std::string& Value) { return Put(Value.c_str(), Value.size() + 1); }
  uint64_t Wide(const std::u16string& Value) { return Put(Value.c_str(), (Value.size() + 1) * sizeof(char16_t)); }
  uint8_t* Reserve(size_t Size) {
    const size_t Rounded = (Size + kArenaAlignment - 1) / kArenaAlignment * kArenaAlignment;
    return pages_.Data() + std::exchange(used_, used_ + Rounded);
  }

 private:
  HostPages& pages_;
  size_t used_ = 0;
};

class ImageCode {
 public:
  // Image as parsed, Functions from its map.
  ImageCode(const PeImage& Image, const std::vector<MapFunction>& Functions)
      : image_(Image),
        image_pages_(Image.SizeOfImage()),
        stack_(kImageCodeStackSize),
        arena_pages_(kImageCodeArenaSize),
        traps_(kPageSize),
        cpu_(devices_),
        arena_(arena_pages_) {
    devices_.Cpu = &cpu_;
    devices_.CodeBase = image_pages_.Address();
    devices_.CodeName = "peim.efi";
    std::string Error;
    image_.Load(image_pages_.Address(), image_pages_.Bytes().first(image_.SizeOfImage()), Error);
    for (const auto& Pages : image_.Pages(kPageSize)) {
      cpu_.MapIdentity("image", image_pages_.Data() + Pages.Rva, Pages.Size,
                       kGuestRead | (Pages.Execute ? kGuestExecute : 0));
    }
    cpu_.SetCodeRange(image_pages_.Address(), image_pages_.Size(), [this](uint64_t Address) {
      return Address - image_pages_.Address() < image_.SizeOfImage() &&
             image_.IsCodeRva(static_cast<uint32_t>(Address - image_pages_.Address()));
    });
    cpu_.MapIdentity("stack", stack_.Data(), kImageCodeStackSize, kGuestRead | kGuestWrite);
    cpu_.MapIdentity("arena", arena_pages_.Data(), kImageCodeArenaSize, kGuestRead | kGuestWrite);
    cpu_.MapIdentity("traps", traps_.Data(), kPageSize, kGuestRead | kGuestExecute);
    cpu_.SetTrapRange(traps_.Address(), kPageSize);
    for (const auto& Function : Functions) functions_[Function.Name] = image_pages_.Address() + Function.Rva;
  }

  bool Has(const std::string& Name) const { return functions_.count(Name) != 0; }
  // Calls the image's function Name (at most four arguments); nullopt at a fault.
  std::optional<uint64_t> Call(const std::string& Name, std::span<const uint64_t> Args) {
    return cpu_.Call(functions_.at(Name), Args, stack_.Address() + kImageCodeStackSize, traps_.Address());
  }
  Arena& Memory() { return arena_; }
  const EmuCpu& Cpu() const { return cpu_; }
  const BareDevices& Devices() const { return devices_; }

 private:
  PeImage image_;
  HostPages image_pages_;
  HostPages stack_;
  HostPages arena_pages_;
  HostPages traps_;
  BareDevices devices_;
  EmuCpu cpu_;
  Arena arena_;
  std::map<std::string, uint64_t> functions_;
};

// The firmware image under test and its map, skipped in a tree without a
// firmware build.
class WithImageCode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (peisim::testing::ImagePath().empty()) {
      GTEST_SKIP() << "this tree has no firmware build (firmware/) and PEIM_EMU_IMAGE is not set";
    }
    const std::string MapFile = peisim::testing::MapPath();
    ASSERT_TRUE(std::filesystem::exists(MapFile)) << "no linker map " << MapFile;
    const std::vector<uint8_t> Map = ReadFile(MapFile.c_str());
    std::string Error;
    auto Parsed = LinkMap::Parse(std::string(Map.begin(), Map.end()), Error);
    ASSERT_TRUE(Parsed) << Error;
    Functions = Parsed->Functions();
    File = ReadFile(peisim::testing::ImagePath().c_str());
    std::optional<PeImage> Image = PeImage::Parse(File, Error);
    ASSERT_TRUE(Image) << Error;
    Parsed_ = std::move(Image);
    Code = std::make_unique<ImageCode>(*Parsed_, Functions);
  }

  // With PEIM_IMAGE_LCOV_DIR set: the source lines the test ran, as an lcov
  // tracefile SUITE.TEST.info there, from the DWARF of the image's debug form
  // beside it (tests/gdb/line-coverage adds them to the scenarios').
  void TearDown() override {
    const char* Folder = std::getenv("PEIM_IMAGE_LCOV_DIR");
    if (Folder == nullptr || !Code) return;
    const std::filesystem::path Image(peisim::testing::ImagePath());
    const std::string DebugImage = (Image.parent_path() / (Image.stem().string() + ".debug.efi")).string();
    std::string Error;
    const std::optional<DwarfLines> Lines = DwarfLines::Read(DebugImage, Error);
    ASSERT_TRUE(Lines) << Error;
    const ::testing::TestInfo* Running = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string Name = std::string(Running->test_suite_name()) + "." + Running->name();
    std::ofstream(std::filesystem::path(Folder) / (Name + ".info")) << Lines->Lcov(Code->Cpu().Executed(), Name);
  }

  // What of the image the calls so far ran.
  ImageCoverage Coverage() const {
    std::vector<uint8_t> Memory(Parsed_->SizeOfImage());
    std::string Error;
    Parsed_->Load(Parsed_->PreferredBase(), Memory, Error);
    return MeasureCoverage(Memory, Functions, Code->Cpu().Executed());
  }

  std::vector<uint8_t> File;
  std::vector<MapFunction> Functions;
  std::unique_ptr<ImageCode> Code;

 private:
  std::optional<PeImage> Parsed_;
};

}  // namespace peim::emu::testing

#endif  // PEIM_TESTS_EMU_IMAGE_CODE_H_
