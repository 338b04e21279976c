// Coverage of the firmware image by the built-in scenarios: every function of
// the image (from its linker map) must run in some scenario, and the basic
// blocks of its disassembly that never run are listed. The report is written
// to image-coverage.txt in the test's working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "emu/image_coverage.h"
#include "tests/emu/builtin_boots.h"
#include "tools/peisim/boot/image_runner.h"
#include "tools/peisim/commands/boot_command.h"
#include "tools/peisim/common/input_error.h"

namespace peim::peisim {
namespace {

using testing::Builtin;
using testing::ImagePath;
using testing::MapPath;
using testing::RunBoots;

// Functions no scenario can reach: the time and status conversions run only
// for a %t or %r directive, which no message of the module holds, and the
// other modules' texts reach DebugPrint as arguments of "%a", never as formats;
// the directive parser runs only for a flag, width or precision, and every
// directive of the module's messages is a conversion right behind its "%".
// Should one run, the test asks for its entry to go.
const std::set<std::string> kReachedByNoScenario = {"ConvertTime", "ConvertStatus", "ParseDirective"};

// Functions that run, with blocks that no scenario reaches, and why. A block
// left unrun in any other function fails the test, and so does a listed
// function that runs in full.
const std::map<std::string, std::string> kPartlyReached = {
    {"PeiHeciGetBiosSeed", "the null-argument refusal: its one caller passes its own buffers"},
    {"CopyMem", "overlapping ranges: the module never copies between overlapping buffers"},
    {"AsciiLengthUpTo", "a limit of 0 and the limit reached: only the engine's format limit is passed"},
    {"ValueToDigits", "a decimal of two digits or more: the module's one decimal is its level, 0 to 3"},
    {"ConvertRecord", "a null record: the GUIDs of the entry messages are never null"},
    {"TakeRecordText", "decimal fields: the messages' records are GUIDs, whose fields are hexadecimal"},
    {"WriteField", "padding, precision and sign forms that no message uses"},
    {"FormatAsciiToBufferV", "conversions and line-end forms that no message uses"},
};

emu::ImageCoverage MeasureBuiltinScenarios() {
  ImageRunner Runner(ImagePath());
  Runner.ReadMap(MapPath());
  for (const auto& Scenario : BuiltinScenarios()) RunBoots(Builtin(Scenario.Name), &Runner);
  return Runner.Coverage();
}

TEST(ImageCoverage, EveryFunctionRunsInSomeBuiltinScenario) {
  if (ImagePath().empty()) GTEST_SKIP() << "this tree has no firmware build (firmware/) and PEIM_EMU_IMAGE is not set";
  ASSERT_TRUE(std::filesystem::exists(MapPath())) << "no linker map " << MapPath();
  const emu::ImageCoverage Coverage = MeasureBuiltinScenarios();
  const std::string Report = Coverage.Report();
  std::ofstream("image-coverage.txt") << Report;
  std::cout << Report;
  ASSERT_FALSE(Coverage.Functions.empty());

  // docs/emulator.md states the totals of the first line of this report.
  std::smatch Totals;
  const std::string Head = Report.substr(0, Report.find('\n'));
  ASSERT_TRUE(std::regex_search(Head, Totals,
                                std::regex("([0-9]+ of [0-9]+) functions, ([0-9]+ of [0-9]+) basic "
                                           "blocks \\(([0-9.]+%)\\)")))
      << Head;
  std::ifstream Doc(std::filesystem::path(PEIM_EMU_SOURCE_DIR) / "docs" / "emulator.md");
  const std::string Text{std::istreambuf_iterator<char>(Doc), std::istreambuf_iterator<char>()};
  const std::string Stated = "the scenarios run " + Totals[1].str() + " functions and " + Totals[2].str() +
                             " basic blocks (" + Totals[3].str() + ")";
  EXPECT_NE(Text.find(Stated), std::string::npos) << "docs/emulator.md should state: " << Stated;

  for (const auto& Function : Coverage.Functions) {
    const std::string& Name = Function.Function.Name;
    SCOPED_TRACE(Name);
    const bool Unreached = kReachedByNoScenario.count(Name) != 0;
    if (Unreached) {
      EXPECT_FALSE(Function.Covered()) << Name << " runs now: take it off the list of functions no scenario reaches";
      continue;
    }
    EXPECT_TRUE(Function.Covered()) << Name << " (RVA 0x" << std::hex << Function.Function.Rva
                                    << ") runs in no built-in scenario";
    const bool Partly = kPartlyReached.count(Name) != 0;
    const bool Full = Function.CoveredBlocks() == Function.Blocks.size();
    if (Partly) {
      EXPECT_FALSE(Full) << Name << " runs in full now: take it off the list of functions reached in part";
    } else {
      EXPECT_TRUE(Full) << Name << " has blocks no built-in scenario reaches (see the report above)";
    }
  }
}

// docs/emulator.md and docs/firmware.md state the stack the image measures in
// the default boot, entry and seed notify, as this test measures it.
TEST(ImageCoverage, TheDocsStateTheStackTheImageMeasures) {
  if (ImagePath().empty()) GTEST_SKIP() << "this tree has no firmware build (firmware/) and PEIM_EMU_IMAGE is not set";
  ImageRunner Runner(ImagePath());
  const std::vector<BootRecord> Boots = RunBoots(Builtin("default"), &Runner);
  ASSERT_FALSE(Boots.empty());
  ASSERT_TRUE(Boots.front().Image);
  std::map<std::string, size_t> Peak;
  for (const ImageCallRecord& Call : Boots.front().Image->Calls)
    Peak[Call.What.substr(0, Call.What.find(' '))] = Call.PeakStack;
  ASSERT_EQ(Peak.count("entry"), 1u);
  ASSERT_EQ(Peak.count("notify"), 1u);
  const std::string Entry = std::to_string(Peak["entry"]);
  const std::string Notify = std::to_string(Peak["notify"]);
  for (const auto& [Doc, Stated] : std::vector<std::pair<std::string, std::string>>{
           {"emulator.md", Entry + " bytes for the entry and " + Notify + " for the seed notify in the default boot"},
           {"firmware.md", Entry + " and " + Notify + " bytes, as the emulated image measures them"}}) {
    std::ifstream File(std::filesystem::path(PEIM_EMU_SOURCE_DIR) / "docs" / Doc);
    // Words as the reader sees them: a line break and the indent after it are one space.
    const std::string Text = std::regex_replace(
        std::string{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()}, std::regex("\\s+"), " ");
    EXPECT_NE(Text.find(Stated), std::string::npos) << "docs/" << Doc << " should state: " << Stated;
  }
}

TEST(ImageCoverage, BootCommandWritesTheReportOfItsBoots) {
  if (ImagePath().empty()) GTEST_SKIP() << "this tree has no firmware build (firmware/) and PEIM_EMU_IMAGE is not set";
  // Named by the process: other runs of the suite may share the folder.
  const std::filesystem::path Report =
      std::filesystem::temp_directory_path() / ("peisim-coverage-test." + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(Report);
  BootOptions Options;
  Options.ImageFile = ImagePath();
  Options.CoverageFile = Report.string();
  std::string Text;
  EXPECT_EQ(RunBootCommand(Options, Text), 0) << Text;
  std::ifstream File(Report);
  const std::string Written((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Written.rfind("image coverage: ", 0), 0u) << Written;
  // One line per function of the map, then the blocks that did not run
  // (the default boot takes one path of the policy).
  EXPECT_NE(Written.find("\n  _ModuleEntryPoint "), std::string::npos) << Written;
  EXPECT_NE(Written.find("\nuncovered blocks:\n  "), std::string::npos) << Written;
  std::filesystem::remove(Report);

  Options.ImageFile.clear();
  EXPECT_THROW(RunBootCommand(Options, Text), InputError);
}

}  // namespace
}  // namespace peim::peisim
