// Coverage analysis on the fixture image and its linker map: functions from
// the map's public and static symbols, basic blocks from the disassembly, and
// which of them a run of the fixture reached.
#include <gtest/gtest.h>

#include <algorithm>

#include "emu/emulated_module.h"
#include "emu/image_coverage.h"
#include "tests/emu/fixture_image.h"

namespace peim::emu {
namespace {

using testing::FixtureImage;

std::string MapText() {
  const std::vector<uint8_t> Bytes = testing::ReadFile(PEIM_EMU_FIXTURE_MAP);
  return {Bytes.begin(), Bytes.end()};
}

const FunctionCoverage* Find(const ImageCoverage& Coverage, std::string_view Name) {
  for (const auto& Function : Coverage.Functions) {
    if (Function.Function.Name == Name) return &Function;
  }
  return nullptr;
}

// Runs the fixture in Mode and measures which of its code ran.
ImageCoverage RunFixture(FixtureMode Mode) {
  sim::SimPlatform Platform;
  sim::Csme Engine;
  testing::ConfigureFixturePlatform(Platform, Engine);
  EmulatedModuleConfig Config;
  Config.FileHandle = static_cast<uint64_t>(Mode);
  std::string Error;
  auto Module = EmulatedModule::Create(Platform, FixtureImage(), Config, Error);
  EXPECT_TRUE(Module) << Error;
  Platform.RunModule("fixture", EmulatedModule::Entry());
  const auto Map = LinkMap::Parse(MapText(), Error);
  EXPECT_TRUE(Map) << Error;
  std::vector<uint8_t> Memory(Module->Image().SizeOfImage());
  EXPECT_TRUE(Module->Image().Load(Module->Image().PreferredBase(), Memory, Error)) << Error;
  return MeasureCoverage(Memory, Map ? Map->Functions() : std::vector<MapFunction>{}, Module->Cpu().Executed());
}

TEST(ImageCoverageAnalysis, FunctionsComeFromPublicAndStaticSymbolsOfTheCodeSection) {
  std::string Error;
  const auto Map = LinkMap::Parse(MapText(), Error);
  ASSERT_TRUE(Map) << Error;
  const std::vector<MapFunction>& Functions = Map->Functions();
  std::vector<std::string> Names;
  for (const auto& Function : Functions) Names.push_back(Function.Name);
  for (const char* Name : {"_ModuleEntryPoint", "LocatePpi", "Recurse", "ClobberingNotify", "memcpy"}) {
    EXPECT_NE(std::find(Names.begin(), Names.end(), Name), Names.end()) << Name;
  }
  // Data symbols (section 2, class DATA) are not functions.
  EXPECT_EQ(std::find(Names.begin(), Names.end(), "kConstantBytes"), Names.end());
  // Sorted, back to back, each ending where the next starts.
  for (size_t Index = 1; Index < Functions.size(); ++Index) {
    EXPECT_EQ(Functions[Index - 1].Rva + Functions[Index - 1].Size, Functions[Index].Rva);
  }
}

TEST(ImageCoverageAnalysis, BlocksAndFunctionsReachedFollowWhatRan) {
  const ImageCoverage Normal = RunFixture(FixtureMode::Normal);
  const ImageCoverage Deep = RunFixture(FixtureMode::DeepStack);
  const FunctionCoverage* RecurseInNormal = Find(Normal, "Recurse");
  const FunctionCoverage* RecurseInDeep = Find(Deep, "Recurse");
  ASSERT_TRUE(RecurseInNormal && RecurseInDeep);
  EXPECT_FALSE(RecurseInNormal->Covered());
  EXPECT_EQ(RecurseInDeep->CoveredBlocks(), RecurseInDeep->Blocks.size()) << Deep.Report();
  // Recurse has a loop and a branch on its depth: several blocks.
  EXPECT_GE(RecurseInDeep->Blocks.size(), 3u);

  // The entry's switch: each mode runs its own case, so neither run reaches
  // every block of it, and the two runs reach different blocks.
  const FunctionCoverage* EntryNormal = Find(Normal, "_ModuleEntryPoint");
  const FunctionCoverage* EntryDeep = Find(Deep, "_ModuleEntryPoint");
  ASSERT_TRUE(EntryNormal && EntryDeep);
  EXPECT_LT(EntryNormal->CoveredBlocks(), EntryNormal->Blocks.size());
  bool Differ = false;
  for (size_t Index = 0; Index < EntryNormal->Blocks.size(); ++Index) {
    Differ = Differ || EntryNormal->Blocks[Index].Covered != EntryDeep->Blocks[Index].Covered;
  }
  EXPECT_TRUE(Differ);

  // Alignment padding between functions is no block; the report names what never ran.
  for (const auto& Function : Normal.Functions) {
    for (const auto& Block : Function.Blocks) EXPECT_NE(Block.Text.rfind("int3", 0), 0u) << Function.Function.Name;
  }
  const std::string Report = Normal.Report();
  EXPECT_NE(Report.find("Recurse"), std::string::npos);
  EXPECT_NE(Report.find("NEVER RUN"), std::string::npos);
  EXPECT_NE(Report.find("uncovered blocks:\n  "), std::string::npos);
}

}  // namespace
}  // namespace peim::emu
