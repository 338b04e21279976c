// The link map reader, one table of maps: symbols by plain name as RVAs from
// the preferred load address, the functions of the code sections with their
// extents, and the maps it cannot use.
#include "emu/link_map.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace peim::emu {
namespace {

// The RVAs expected below are the Rva+Base column less the preferred load address:
// 0000000140001688 gives 0x1688. DebugPrint stands among both the publics and the statics at one
// address, yet counts as one function. Section 1 starts at RVA 0x1000 (0x1688 - 0x688) and is
// 0x1000 long, so Convert, its last function, runs from 0x1800 to 0x2000.
constexpr const char* kMap = R"( peim

 Timestamp is 00000000 (Thu Jan  1 00:00:00 1970)

 Preferred load address is 0000000140000000

 Start         Length     Name                   Class
 0001:00000000 00001000H .text                   CODE
 0002:00000000 00000100H .rdata                  DATA
 0003:00000000 00000040H .text$cold              CODE

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:00000688       ?DebugPrint@@YAE_KPEBDZZ   0000000140001688     debug_print.cpp.obj
 0001:00000738       ?HasEntryMarker@@YAEPEBD_K@Z 0000000140001738     entry_marker.cpp.obj
 0001:0000033a       _ModuleEntryPoint          000000014000133a     recovery_policy.cpp.obj
 0001:00000800       ?Convert@Engine@@YAXXZ     0000000140001800     engine.cpp.obj
 0002:00000010       ?kTable@@3QBEB             0000000140003010     engine.cpp.obj
 0003:00000000       ColdPath                   0000000140004000     engine.cpp.obj

 entry point at         0001:0000033a

 Static symbols

 0001:00000700       ?Helper@?A0x1AE98CE4@@YAEE@Z 0000000140001700     entry_marker.cpp.obj
 0001:00000688       DebugPrint                 0000000140001688     debug_print.cpp.obj
)";

// Cuts from the first From up to, but not including, the first To, or to the end of the text when
// To is empty or does not occur. Both are searched from the start of Text, so To has to lie behind
// From. From must occur, since erase throws std::out_of_range for a start of npos.
std::string Without(std::string Text, const std::string& From, const std::string& To) {
  const size_t Start = Text.find(From);
  const size_t End = To.empty() ? std::string::npos : Text.find(To);
  return Text.erase(Start, End == std::string::npos ? std::string::npos : End - Start);
}

struct MapCase {
  const char* Name;
  std::string Text;
  const char* Error;  // nullptr: the map is read
  // Plain names with the RVA the lookup must give; this list and the two below are checked only
  // when Error is null.
  std::vector<std::pair<const char*, uint32_t>> Rvas;
  std::vector<const char*> Absent;
  std::vector<std::tuple<const char*, uint32_t, uint32_t>> Functions;  // name, RVA, size
};

using Functions = std::vector<std::tuple<const char*, uint32_t, uint32_t>>;

// The functions of kMap: publics and statics of both code sections, each up to
// the next or to its section's end; the datum of .rdata is none.
const Functions kMapFunctions = {
    {"_ModuleEntryPoint", 0x133A, 0x34E}, {"DebugPrint", 0x1688, 0x78}, {"Helper", 0x1700, 0x38},
    {"HasEntryMarker", 0x1738, 0xC8},     {"Convert", 0x1800, 0x800},   {"ColdPath", 0x4000, 0x40}};

// Most maps are kMap with one part cut out or added. Without the section table there are no
// lengths or classes to bound functions with, so names still resolve but the function list is
// empty. The added symbol Below has the address 0x130000000, under the base 0x140000000, and must
// not appear among the functions either, although its place 0001:00000010 is in .text.
std::vector<MapCase> Cases() {
  return {
      {"whole map",
       kMap,
       nullptr,
       {{"DebugPrint", 0x1688},
        {"HasEntryMarker", 0x1738},
        {"_ModuleEntryPoint", 0x133A},
        {"Convert", 0x1800},
        {"kTable", 0x3010},
        {"Helper", 0x1700},
        {"ColdPath", 0x4000}},
       {"Debug", "Engine", "text"},
       kMapFunctions},
      {"symbols listed before the publics header are not read",
       Without(kMap, "  Address         Publics", " 0001:00000688"),
       "no public symbol",
       {},
       {},
       {}},
      {"no preferred load address", Without(kMap, " Preferred", " Start"), "preferred load address", {}, {}, {}},
      {"a symbol below the base is left out",
       std::string(kMap) + " 0001:00000010       Below                      0000000130000000     x.obj\n",
       nullptr,
       {{"DebugPrint", 0x1688}},
       {"Below"},
       kMapFunctions},
      {"no section table: symbols by name, no functions",
       Without(kMap, " Start ", "  Address"),
       nullptr,
       {{"DebugPrint", 0x1688}, {"ColdPath", 0x4000}},
       {},
       {}},
      {"not a map", "not a map\n", "not an lld-link map", {}, {}, {}},
  };
}

TEST(LinkMap, ReadsEachMapOfTheTable) {
  for (const MapCase& Case : Cases()) {
    SCOPED_TRACE(Case.Name);
    std::string Error;
    const auto Map = LinkMap::Parse(Case.Text, Error);
    if (Case.Error != nullptr) {
      EXPECT_FALSE(Map.has_value());
      EXPECT_NE(Error.find(Case.Error), std::string::npos) << Error;
      continue;
    }
    ASSERT_TRUE(Map.has_value()) << Error;
    EXPECT_EQ(Map->PreferredBase(), 0x140000000u);
    for (const auto& [Name, Rva] : Case.Rvas) EXPECT_EQ(Map->Rva(Name), Rva) << Name;
    for (const char* Name : Case.Absent) EXPECT_FALSE(Map->Rva(Name).has_value()) << Name;
    // Both lists are copied into std::string tuples because const char* members would compare by
    // address, not by text. The order counts too: functions are expected by rising RVA, not in the
    // order of the map's lines.
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> Got;
    for (const MapFunction& F : Map->Functions()) Got.emplace_back(F.Name, F.Rva, F.Size);
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> Want;
    for (const auto& [Name, Rva, Size] : Case.Functions) Want.emplace_back(Name, Rva, Size);
    EXPECT_EQ(Got, Want);
  }
}

TEST(LinkMap, NamesAndPlaces) {
  EXPECT_EQ(UndecoratedName("?Recurse@?A0x1AE98CE4@@YAEE@Z"), "Recurse");
  EXPECT_EQ(UndecoratedName("_ModuleEntryPoint"), "_ModuleEntryPoint");
  EXPECT_EQ(MapHex("00000001400008a8"), 0x1400008A8u);
  // The x is no hexadecimal digit, so a prefixed number is refused as a whole instead of being
  // read as 0.
  EXPECT_FALSE(MapHex("0x10").has_value());
  EXPECT_FALSE(MapHex("").has_value());
  EXPECT_EQ(LinkMap::PathBeside("build/firmware/peim.efi"), "build/firmware/peim.map");
  // The dot in the directory's name is not taken for an extension, so .map is appended to the file
  // name.
  EXPECT_EQ(LinkMap::PathBeside("dir.d/peim"), "dir.d/peim.map");
}

}  // namespace
}  // namespace peim::emu
