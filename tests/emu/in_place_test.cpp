// The module executing in place from a firmware volume ("peisim boot --fv"):
// every built-in scenario, TE and PE32 files, two boots. What the platform
// observes, the rendered messages included, must equal the host build's (scenarios where the host build goes
// on after a missing MSR, which the processor does not, are compared with the
// image loaded by the emulator instead), and a volume built for another base
// is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "emu/link_map.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/peim_file.h"
#include "tools/fwpack/volume_insert.h"
#include "tools/peisim/commands/boot_command.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/scenarios/scenario_library.h"

namespace peim::peisim {
namespace {

// A base every build can map at its own address (the sanitizers' shadow
// memory takes the addresses just below 4 GiB on the host).
constexpr uint64_t kVolumeBase = 0x50000000;
constexpr const char* kVolumeBaseText = "0x50000000";

std::vector<uint8_t> ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The module's firmware file, TE or PE32, placed by fwpack in a volume mapped
// at Base, written to a file of the test's own.
std::string BuildVolume(bool Te, uint64_t Base, const std::string& Name) {
  const std::vector<uint8_t> Pe = ReadAll(PEIM_EMU_FIRMWARE_IMAGE);
  const fwpack::Bytes Image = Te ? fwpack::ConvertToTe(Pe) : Pe;
  const fwpack::Bytes File = fwpack::BuildPeimFile(
      fwpack::kPeimFileGuid, Te ? fwpack::EFI_SECTION_TE : fwpack::EFI_SECTION_PE32, Image, fwpack::kPeimUiName);
  // Another module's file first, so that ours lies behind it and a pad file.
  constexpr EFI_GUID kOtherModule = {0x0A0B0C0D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const fwpack::Bytes Other[] = {fwpack::BuildSection(fwpack::EFI_SECTION_RAW, fwpack::Bytes(333, 0xC3))};
  const fwpack::Bytes Files[] = {fwpack::BuildFfsFile(kOtherModule, fwpack::EFI_FV_FILETYPE_PEIM, Other, true)};
  fwpack::VolumeShape Shape;
  Shape.Blocks = 4;
  const fwpack::Bytes Volume = fwpack::InsertFile(fwpack::BuildFirmwareVolume(Files, Shape), File, Base);
  const std::string Path =
      (std::filesystem::temp_directory_path() / (Name + "." + std::to_string(::getpid()) + ".fv")).string();
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Volume.data()), Volume.size());
  // The image's link map beside the volume: the image then renders every
  // message, its own and the other modules', where the platform reads them.
  std::filesystem::copy_file(emu::LinkMap::PathBeside(PEIM_EMU_FIRMWARE_IMAGE), emu::LinkMap::PathBeside(Path),
                             std::filesystem::copy_options::overwrite_existing);
  return Path;
}

nlohmann::json Boot(BootOptions Options, const std::string& Scenario) {
  Options.ScenarioArgument = Scenario;
  Options.Boots = "2";
  Options.Json = true;
  std::string Out;
  RunBootCommand(Options, Out);
  nlohmann::json Report = nlohmann::json::parse(Out);
  // The image's own figures name its file.
  // A fault names the instruction by its address and the image's file; the
  // image's RVA stays.
  static const std::regex kAddress("0x[0-9A-F]+ \\([^+()]*\\+");
  for (auto& Record : Report["boots"]) {
    Record.erase("image");
    for (auto& Fault : Record["faults"])
      Fault["detail"] = std::regex_replace(Fault["detail"].get<std::string>(), kAddress, "(+");
  }
  return Report["boots"];
}

bool HostHitsMissingMsr(const nlohmann::json& Boots) {
  for (const auto& Record : Boots) {
    for (const auto& Fault : Record["faults"]) {
      if (Fault.dump().find("msr-gp") != std::string::npos) return true;
    }
  }
  return false;
}

class InPlace : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    if (std::string(PEIM_EMU_FIRMWARE_IMAGE).empty()) return;
    TeVolume = BuildVolume(true, kVolumeBase, "in-place-te");
    Pe32Volume = BuildVolume(false, kVolumeBase, "in-place-pe32");
  }
  static void TearDownTestSuite() {
    for (const std::string& Volume : {TeVolume, Pe32Volume}) {
      std::filesystem::remove(Volume);
      std::filesystem::remove(emu::LinkMap::PathBeside(Volume));
    }
  }
  void SetUp() override {
    if (TeVolume.empty()) GTEST_SKIP() << "this tree has no firmware build (firmware/)";
  }
  static inline std::string TeVolume, Pe32Volume;
};

TEST_P(InPlace, TeAndPe32VolumesMatchTheHostBuild) {
  const nlohmann::json Host = Boot({}, GetParam());
  BootOptions Loaded;
  Loaded.ImageFile = PEIM_EMU_FIRMWARE_IMAGE;
  const nlohmann::json Reference = HostHitsMissingMsr(Host) ? Boot(Loaded, GetParam()) : Host;
  for (const std::string& Volume : {TeVolume, Pe32Volume}) {
    SCOPED_TRACE(Volume);
    BootOptions Options;
    Options.VolumeFile = Volume;
    Options.VolumeBase = kVolumeBaseText;
    EXPECT_EQ(Boot(Options, GetParam()), Reference);
  }
}

std::string TestName(const ::testing::TestParamInfo<std::string>& Info) {
  std::string Name = Info.param;
  std::replace(Name.begin(), Name.end(), '-', '_');
  return Name;
}

std::vector<std::string> ScenarioNames() {
  std::vector<std::string> Names;
  for (const auto& Scenario : BuiltinScenarios()) Names.emplace_back(Scenario.Name);
  return Names;
}

INSTANTIATE_TEST_SUITE_P(Builtin, InPlace, ::testing::ValuesIn(ScenarioNames()), TestName);

TEST_F(InPlace, AVolumeBuiltForAnotherBaseIsRefused) {
  struct Case {
    const char* Base;
    const char* Expected;
  };
  const Case Cases[] = {
      {"0x50001000", "the volume was built for another base"},
      {"0x4FFFF000", "the volume was built for another base"},
      {"0x5000000Z", "not an address"},
  };
  for (const Case& C : Cases) {
    BootOptions Options;
    Options.VolumeFile = TeVolume;
    Options.VolumeBase = C.Base;
    std::string Out;
    try {
      RunBootCommand(Options, Out);
      ADD_FAILURE() << C.Base << " ran";
    } catch (const InputError& Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Expected), std::string::npos) << Error.what();
    }
  }
}

}  // namespace
}  // namespace peim::peisim
