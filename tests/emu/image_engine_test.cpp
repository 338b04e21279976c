// The firmware image's own print engine on the emulated CPU, against the host
// build of the same sources: FormatAsciiToBufferV of peim.efi (found through
// peim.map) renders a table of formats that reach every directive, flag and
// bound, with the same argument slots, and must give the host's bytes and
// count. Strings, GUIDs and times lie in memory both sides see at the same
// address. The blocks of the engine these runs reach are reported beside the
// scenarios' coverage (image-engine-coverage.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "print/format.h"
#include "sim/sim_text.h"
#include "tests/emu/builtin_boots.h"
#include "tests/emu/image_code.h"
#include "tests/emu/primitive_paths.h"
#include "tools/peisim/boot/image_runner.h"
#include "tools/peisim/scenarios/scenario_library.h"

namespace peim::emu {
namespace {

constexpr size_t kSlots = 12;  // argument slots the host call passes
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;
constexpr const char* kEngine = "FormatAsciiToBufferV";

using testing::Arena;

struct Output {
  uint64_t Count = 0;
  std::vector<uint8_t> Bytes;  // the buffer and its guard
};

uint8_t* Fresh(Arena& Memory, size_t Size) {
  uint8_t* Buffer = Memory.Reserve(Size + kGuard);
  std::memset(Buffer, kGuardByte, Size + kGuard);
  return Buffer;
}

Output ImageRender(testing::ImageCode& Code, size_t Size, const std::string& Format,
                   const std::vector<uint64_t>& Slots) {
  uint8_t* Buffer = Fresh(Code.Memory(), Size);
  const uint64_t Args = Code.Memory().Put(Slots.data(), Slots.size() * sizeof(uint64_t));
  const uint64_t CallArgs[] = {reinterpret_cast<uintptr_t>(Buffer), Size, Code.Memory().Text(Format), Args};
  const std::optional<uint64_t> Count = Code.Call(kEngine, CallArgs);
  EXPECT_TRUE(Count) << Code.Cpu().LastFault()->Detail;
  EXPECT_TRUE(Code.Devices().Ports.empty()) << "the print engine touched a port";
  return {Count.value_or(0), {Buffer, Buffer + Size + kGuard}};
}

Output HostRender(Arena& Memory, size_t Size, const std::string& Format, const std::vector<uint64_t>& Slots) {
  uint8_t* Buffer = Fresh(Memory, Size);
  EXPECT_LE(Slots.size(), kSlots);
  uint64_t S[kSlots] = {};
  std::copy_n(Slots.begin(), std::min(Slots.size(), kSlots), S);
  const UINTN Count = FormatAsciiToBuffer(reinterpret_cast<CHAR8*>(Buffer), Size, Format.c_str(), S[0], S[1], S[2],
                                          S[3], S[4], S[5], S[6], S[7], S[8], S[9], S[10], S[11]);
  return {Count, {Buffer, Buffer + Size + kGuard}};
}

// One render: a buffer size, a format and its argument slots, built from the
// arena (texts, GUIDs and times are pointers into it).
struct EngineCase {
  size_t Size;
  const char* Format;
  std::function<std::vector<uint64_t>(Arena&)> Slots;
};

std::vector<uint64_t> None(Arena&) { return {}; }
auto Ints(std::vector<uint64_t> Values) {
  return [Values](Arena&) { return Values; };
}
auto Texts(std::vector<std::string> Values) {
  return [Values](Arena& A) {
    std::vector<uint64_t> Slots;
    for (const auto& Value : Values) Slots.push_back(A.Text(Value));
    return Slots;
  };
}

// Twelve 19-digit decimals, each a "1" and nine digit pairs: the pairs run
// through 00 to 99 (and 8 more), so every pair the decimal digits are split
// into comes up below a leading digit.
std::vector<uint64_t> EveryDigitPair(Arena&) {
  std::vector<uint64_t> Values;
  for (uint64_t First = 0; First < 108; First += 9) {
    uint64_t Value = 1;
    for (uint64_t Pair = First + 9; Pair-- > First;) Value = Value * 100 + Pair % 100;
    Values.push_back(Value);
  }
  return Values;
}

const uint8_t kGuid[16] = {0x97, 0x58, 0xC7, 0x79, 0xA4, 0x9B, 0x28, 0x4D,
                           0x9A, 0x05, 0x74, 0x8E, 0x53, 0x55, 0x57, 0x5D};
// EFI_TIME: Year (16 bits), Month, Day, Hour, Minute, Second, then the rest.
const uint8_t kTime[16] = {0xE8, 0x07, 0x03, 0x0F, 0x09, 0x1E, 0x00};

constexpr uint64_t kMinus5 = static_cast<uint64_t>(-5);
constexpr uint64_t kInt32Min = 0x80000000;
constexpr uint64_t kAllOnes = ~0ULL;
constexpr uint64_t kNotFound = 0x800000000000000EULL;
constexpr uint64_t kWarning = 0x0000000000000002ULL;
constexpr uint64_t kUnknownError = 0x8000000000000099ULL;

const EngineCase kCases[] = {
    // Plain text and line ends, full and cut short.
    {255, "plain text", None},
    {255, "a\nb\n\rc\rd\r\ne", None},
    {4, "abcdef", None},
    {1, "x", None},
    {3, "a\nb", None},
    {255, "", None},
    // Integers: flags, widths, precisions, radix, 64-bit, grouping.
    {255, "%d|%d|%d|%u|%x|%X|%p", Ints({42, kMinus5, kInt32Min, kMinus5, 0xBEEF, 0xBEEF, 0x1234})},
    {255, "%ld|%lu|%lx|%LX|%ld", Ints({kMinus5, kAllOnes, kAllOnes, 0x123456789AULL, 0x8000000000000000ULL})},
    {255, "[%5d][%-5d][%05d][%+d][% d][%+ d][%-+6d]", Ints({42, 42, 42, 42, 42, 42, 42})},
    {255, "[%05d][%+05d][% 5d][%-05d]", Ints({kMinus5, 7, 7, 7})},
    {255, "[%.3d][%8.3d][%-8.3d][%.0d][%.0x]", Ints({7, 7, 7, 0, 0})},
    {255, "[%,d][%,ld][%,u][%,10d][%,-12ld]", Ints({1234567, 1000000000000ULL, 999, kMinus5, 1234})},
    {255, "%lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu", EveryDigitPair},
    {255, "[%*d][%-*d][%.*d][%*.*x]", Ints({6, 42, 6, 42, 4, 42, 8, 3, 0xAB})},
    {255, "[%08X][%8X][%-8X][%016lX][%X]", Ints({0xAB, 0xAB, 0xAB, 0xAB, 0})},
    {255, "[%p][%20p][%-20p]", Ints({0xFFFF0000FFFFULL, 1, 1})},
    // Characters and strings, ASCII and UCS-2, precision and width.
    {255, "[%c][%5c][%-5c]", Ints({'A', 'B', 'C'})},
    {255, "[%a][%10a][%-10a][%.2a][%5.2a]", Texts({"alpha", "beta", "gamma", "delta", "omega"})},
    {255, "[%a][%s][%S]", Ints({0, 0, 0})},
    {255, "[%.5a][%a][%8.5a]", Texts({"ab", "", "cd"})},
    {255, "[%s][%-8s][%.3S]",
     [](Arena& A) {
       return std::vector<uint64_t>{A.Wide(u"wide"), A.Wide(u"ucs"), A.Wide(u"two")};
     }},
    // Rendered conversions: GUID, time, status, with the nested engine call.
    {255, "[%g][%g][%.8g][%40g][%-40g]",
     [](Arena& A) {
       const uint64_t G = A.Put(kGuid, sizeof(kGuid));
       return std::vector<uint64_t>{G, 0, G, G, G};
     }},
    {255, "[%t][%t][%.10t][%20t]",
     [](Arena& A) {
       const uint64_t T = A.Put(kTime, sizeof(kTime));
       return std::vector<uint64_t>{T, 0, T, T};
     }},
    {255, "[%r][%r][%r][%r][%20r][%-20r]", Ints({0, kNotFound, kWarning, kUnknownError, kNotFound, 3})},
    {255, "Module %a.ENTRY([%g])\n",
     [](Arena& A) {
       return std::vector<uint64_t>{A.Text("PlatformInitPei"), A.Put(kGuid, sizeof(kGuid))};
     }},
    // Odd directives: unknown conversions, "%%", a directive cut by the end.
    {255, "[%%][%q][%5%][%-5%][%-", None},
    {255, "[%\n][%5\r\n][%-3\r][%\n\r]", None},
    {255, "[%10s][%-10s][%6a]",
     [](Arena& A) {
       return std::vector<uint64_t>{A.Wide(u"right"), A.Wide(u"left"), 0};
     }},
    {255, "[%l][%lld][%0][%.][%", Ints({1})},
    {255, "%012,ld|%+,d|%-,08d", Ints({1234567, 1234, 56})},
    // Output bound in the middle of fields and directives.
    {8, "%d and %d", Ints({123456, 7})},
    {10, "[%20a]", Texts({"cut"})},
    {12, "%g", [](Arena& A) { return std::vector<uint64_t>{A.Put(kGuid, sizeof(kGuid))}; }},
    {6, "ab\ncd\nef", None},
    {2, "%d", Ints({99})},
    {12, "%lu", Ints({kAllOnes})},
    {21, "%016lx%%", Ints({kAllOnes})},
    {3, "a%%b", None},
};

using ImageEngineTest = testing::WithImageCode;

// Every case of the table rendered on the image and on the host build.
void RenderEveryCase(testing::ImageCode& Code) {
  for (const EngineCase& Case : kCases) {
    SCOPED_TRACE(sim::StringPrintf("\"%s\", buffer %zu", Case.Format, Case.Size));
    ASSERT_TRUE(Code.Has(kEngine)) << kEngine << " is not in the map";
    const std::vector<uint64_t> Slots = Case.Slots(Code.Memory());
    const Output Host = HostRender(Code.Memory(), Case.Size, Case.Format, Slots);
    const Output Image = ImageRender(Code, Case.Size, Case.Format, Slots);
    EXPECT_EQ(Image.Count, Host.Count);
    EXPECT_EQ(std::string(Image.Bytes.begin(), Image.Bytes.end()), std::string(Host.Bytes.begin(), Host.Bytes.end()));
  }
}

TEST_F(ImageEngineTest, RendersEveryCaseAsTheHostBuildDoes) {
  RenderEveryCase(*Code);
  // What of the image these renders ran.
  const std::string Report = Coverage().Report();
  std::ofstream("image-engine-coverage.txt") << Report;
  std::cout << Report;
}

// The blocks that nothing runs: not the built-in scenarios (two boots each),
// nor the engine's cases, nor the primitives' calls. docs/emulator.md states
// them as this test words them, so that the figure follows the image.
TEST_F(ImageEngineTest, WithTheScenariosAndPrimitivesLeavesTheBlocksTheDocsState) {
  RenderEveryCase(*Code);
  uint8_t* Area = Code->Memory().Reserve(testing::kCopyArea);
  for (const testing::CopyCase& C : testing::kCopyCases) {
    const uint64_t Args[] = {reinterpret_cast<uintptr_t>(Area + C.Destination),
                             reinterpret_cast<uintptr_t>(Area + C.Source), C.Length};
    ASSERT_TRUE(Code->Call("CopyMem", Args));
  }
  for (size_t Null = 0; Null < testing::kSeedRequestPointers; ++Null) {
    uint64_t Args[testing::kSeedRequestPointers];
    for (size_t Index = 0; Index < testing::kSeedRequestPointers; ++Index)
      Args[Index] = Index == Null ? 0 : reinterpret_cast<uintptr_t>(Area + Index * 8);
    ASSERT_TRUE(Code->Call("PeiHeciGetBiosSeed", Args));
  }
  const ImageCoverage Calls = Coverage();

  peisim::ImageRunner Runner(peisim::testing::ImagePath());
  Runner.ReadMap(peisim::testing::MapPath());
  for (const auto& Scenario : peisim::BuiltinScenarios())
    peisim::testing::RunBoots(peisim::testing::Builtin(Scenario.Name), &Runner);
  std::map<std::string, std::set<uint32_t>> Ran;
  for (const ImageCoverage& Part : {Calls, Runner.Coverage()}) {
    for (const auto& Function : Part.Functions) {
      for (const BasicBlock& Block : Function.Blocks) {
        if (Block.Covered) Ran[Function.Function.Name].insert(Block.Rva);
      }
    }
  }
  size_t Unrun = 0;
  std::string Where;
  for (const auto& Function : Calls.Functions) {
    size_t Left = 0;
    for (const BasicBlock& Block : Function.Blocks) Left += Ran[Function.Function.Name].count(Block.Rva) ? 0 : 1;
    if (Left == 0) continue;
    Unrun += Left;
    Where += std::string(Where.empty() ? "" : ", ") + "`" + Function.Function.Name + "` " + std::to_string(Left);
  }
  const std::string Stated = "the scenarios, the engine differential and the primitives test leave " +
                             std::to_string(Unrun) + " of " + std::to_string(Calls.TotalBlocks()) +
                             " basic blocks unrun" + (Unrun == 0 ? "." : ": " + Where + ".");
  std::ifstream Doc(std::filesystem::path(PEIM_EMU_SOURCE_DIR) / "docs" / "emulator.md");
  std::string Text{std::istreambuf_iterator<char>(Doc), std::istreambuf_iterator<char>()};
  std::replace(Text.begin(), Text.end(), '\n', ' ');
  EXPECT_NE(Text.find(Stated), std::string::npos) << "docs/emulator.md should state: " << Stated;
}

}  // namespace
}  // namespace peim::emu
