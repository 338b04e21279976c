// Every built-in scenario, two boots on one CMOS bank, run twice: on the host
// build of the module and on its PE32+ firmware image on the emulated CPU.
// What the platform observes must be the same: PCD, notifications, HOBs and
// the whole HOB memory, the CMOS bank, the whole port-access log, MSR and
// variable reads, statuses, faults, and every debug message: in image runs the
// other modules' entry messages are rendered by the image's own DebugPrint,
// and each text the image renders is read where DebugPrint hands it to its
// marker check. The image must also leave no seed residue (each image boot is
// run again with the complemented seed; no byte of its stack, the HOB memory
// outside the seed HOB or the CMOS bank may differ) and stay within the
// stack budget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sim/seed_residue.h"
#include "sim/sim_text.h"
#include "tests/emu/builtin_boots.h"
#include "tests/emu/fixture_image.h"
#include "tools/peisim/boot/boot_observables.h"
#include "tools/peisim/boot/boot_runner.h"
#include "tools/peisim/boot/image_residue.h"
#include "tools/peisim/boot/image_runner.h"
#include "tools/peisim/commands/boot_command.h"
#include "tools/peisim/commands/format_command.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/scenarios/scenario_library.h"
#include "tools/peisim/scenarios/scenario_reader.h"

namespace peim::peisim {
namespace {

using testing::Builtin;
using testing::ImagePath;
using testing::kBoots;
using testing::RunBoots;

class WithImage : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string Path = ImagePath();
    if (Path.empty()) GTEST_SKIP() << "this tree has no firmware build (firmware/) and PEIM_EMU_IMAGE is not set";
    ASSERT_TRUE(std::filesystem::exists(Path)) << "firmware image " << Path << " was not built";
    Image = std::make_unique<ImageRunner>(Path);
  }

  std::unique_ptr<ImageRunner> Image;
};

class ImageScenario : public WithImage, public ::testing::WithParamInterface<std::string> {};

TEST_P(ImageScenario, ObservablesMatchTheHostBuild) {
  const Scenario Setup = Builtin(GetParam());
  const std::vector<BootRecord> Host = RunBoots(Setup, nullptr);
  const std::vector<BootRecord> Emulated = RunBoots(Setup, Image.get());
  for (int Boot = 0; Boot < kBoots; ++Boot) {
    SCOPED_TRACE("boot " + std::to_string(Boot + 1));
    const BootRecord& H = Host[Boot];
    const BootRecord& E = Emulated[Boot];
    for (const std::string& Difference : DifferencesFromHost(H, E)) ADD_FAILURE() << Difference;
    if (HostReadMissingMsr(H)) continue;
    ASSERT_TRUE(E.Image.has_value());
    EXPECT_FALSE(E.Image->Calls.empty());
    EXPECT_TRUE(E.Image->MessagesCaptured) << "no link map beside " << ImagePath();
  }
}

TEST_P(ImageScenario, LeavesNoSeedResidueAndKeepsToTheStackBudget) {
  const Scenario Setup = Builtin(GetParam());
  const std::vector<BootRecord> Emulated = RunBoots(Setup, Image.get(), true);
  for (const auto& Boot : Emulated) {
    ASSERT_TRUE(Boot.Image.has_value());
    for (const auto& Call : Boot.Image->Calls) {
      SCOPED_TRACE("boot " + std::to_string(Boot.Number) + ", " + Call.What);
      EXPECT_EQ(Call.ResidueBytes, 0u) << "bytes that depend on the seed: " << Call.Residue;
      EXPECT_LE(Call.PeakStack, Boot.Image->StackBudget)
          << "deepest stack pointer at image RVA 0x" << std::hex << Call.DeepestRva;
      // No red zone: an interrupt would overwrite what lies below RSP.
      EXPECT_LE(Call.PaintedStack, Call.StackPointerDepth) << Call.StackDisagreement;
      EXPECT_GT(Call.Instructions, 0u);
    }
  }
}

std::vector<std::string> ScenarioNames() {
  std::vector<std::string> Names;
  for (const auto& Scenario : BuiltinScenarios()) Names.emplace_back(Scenario.Name);
  return Names;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& Info) {
  std::string Name = Info.param;
  std::replace(Name.begin(), Name.end(), '-', '_');
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Builtin, ImageScenario, ::testing::ValuesIn(ScenarioNames()), TestName);

TEST_F(WithImage, BootCommandReportsTheImageFiguresInTextAndJson) {
  BootOptions Options;
  Options.ImageFile = ImagePath();
  std::string Text;
  RunBootCommand(Options, Text);
  EXPECT_NE(Text.find("on the emulated CPU"), std::string::npos) << Text;
  EXPECT_NE(Text.find("rendered by the image's DebugPrint"), std::string::npos) << Text;
  EXPECT_NE(Text.find("PEICORE          INFO  \"PEICORE.ENTRY([8592D347-FE37-4897-88CA-E9C9CBBF4888])\\r\\n\""),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("notify 7408D748-FC8C-4EE6-9288-C4BEC092A410"), std::string::npos) << Text;

  Options.Json = true;
  std::string Json;
  RunBootCommand(Options, Json);
  const nlohmann::json Report = nlohmann::json::parse(Json);
  const nlohmann::json& Figures = Report["boots"][0]["image"];
  EXPECT_EQ(Figures["messages_visible"], true);
  // Four modules print their entries before ours, one after it, then the notify.
  const std::vector<std::string> Calls = {"DebugPrint for PEICORE, returned TRUE",
                                          "DebugPrint for PcdPei, returned TRUE",
                                          "DebugPrint for VariablePei, returned TRUE",
                                          "DebugPrint for HeciInitPei, returned TRUE",
                                          "entry",
                                          "DebugPrint for PlatformInitPei, returned TRUE",
                                          "notify 7408D748-FC8C-4EE6-9288-C4BEC092A410"};
  ASSERT_EQ(Figures["calls"].size(), Calls.size());
  for (size_t I = 0; I < Calls.size(); ++I) EXPECT_EQ(Figures["calls"][I]["what"], Calls[I]);
  EXPECT_EQ(Figures["calls"][6]["status"], "EFI_SUCCESS");
  EXPECT_GT(Figures["instructions"].get<uint64_t>(), 1000u);
  EXPECT_GT(Figures["peak_stack"].get<size_t>(), 255u);  // DebugPrint's buffer alone
  EXPECT_EQ(Figures["seed_residue_bytes"], 0);
}

// The link map decides whether the image renders the messages: without one
// beside the image the host build renders the other modules' entries and the
// report says the image's own are not visible; a map that names neither
// DebugPrint nor HasEntryMarker is refused.
TEST_F(WithImage, TheLinkMapBesideTheImageDecidesWhoRendersTheMessages) {
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / ("peim-map-" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  const std::filesystem::path Copy = Dir / "peim.efi";
  std::filesystem::copy_file(ImagePath(), Copy, std::filesystem::copy_options::overwrite_existing);

  BootOptions Options;
  Options.ImageFile = Copy.string();
  std::string Text;
  RunBootCommand(Options, Text);
  EXPECT_NE(Text.find("without the link map beside the image"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("NvmeRecoveryPei  INFO"), std::string::npos) << "the image's own messages are not seen";
  EXPECT_NE(Text.find("PEICORE          INFO"), std::string::npos) << "the host build renders the others";
  EXPECT_NE(Text.find("(no link map: none at " + (Dir / "peim.map").string() + " (give one with --map FILE))"),
            std::string::npos)
      << Text;

  // --map names the map wherever it lies.
  Options.MapFile = testing::MapPath();
  Text.clear();
  RunBootCommand(Options, Text);
  EXPECT_NE(Text.find("NvmeRecoveryPei  INFO"), std::string::npos) << Text;
  Options.MapFile = (Dir / "absent.map").string();
  EXPECT_THROW(RunBootCommand(Options, Text), InputError);
  Options.MapFile.clear();

  std::ofstream(Dir / "peim.map") << " Preferred load address is 0000000140000000\n\n"
                                  << "  Address         Publics by Value              Rva+Base\n"
                                  << " 0001:00000000       ?Other@@YAXXZ   0000000140000220     other.obj\n";
  try {
    ImageRunner Runner(Copy.string());
    ADD_FAILURE() << "a map without DebugPrint was accepted";
  } catch (const std::exception& Error) {
    EXPECT_NE(std::string(Error.what()).find("names no DebugPrint and HasEntryMarker"), std::string::npos)
        << Error.what();
  }
  std::filesystem::remove_all(Dir);
}

TEST(ImageRunner, RefusesAnImageWithImports) {
  std::vector<uint8_t> File = emu::testing::FixtureImage();
  // Data directory 1 (imports) of the PE32+ optional header: e_lfanew + 4 + 20 + 112 + 8.
  uint32_t PeOffset = 0;
  std::memcpy(&PeOffset, File.data() + 0x3C, sizeof(PeOffset));
  const uint32_t Import[2] = {0x40, 0x28};
  std::memcpy(File.data() + PeOffset + 4 + 20 + 112 + 8, Import, sizeof(Import));
  try {
    ImageRunner Runner("bad.efi", File);
    FAIL() << "the image was accepted";
  } catch (const std::exception& Error) {
    EXPECT_NE(std::string(Error.what()).find("--image bad.efi: the image has an import table"), std::string::npos)
        << Error.what();
  }
}

}  // namespace
}  // namespace peim::peisim
