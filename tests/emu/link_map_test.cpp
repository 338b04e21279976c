// The link map reader: symbols by plain name, RVAs relative to the preferred
// load address, and maps it cannot use.
#include "emu/link_map.h"

#include <gtest/gtest.h>

namespace peim::emu {
namespace {

constexpr const char* kMap = R"( peim

 Timestamp is 00000000 (Thu Jan  1 00:00:00 1970)

 Preferred load address is 0000000140000000

 Start         Length     Name                   Class
 0001:00000000 000015faH .text                   CODE

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:00000688       ?DebugPrint@@YAE_KPEBDZZ   00000001400008a8     debug_print.cpp.obj
 0001:00000738       ?HasEntryMarker@@YAEPEBD_K@Z 0000000140000958     entry_marker.cpp.obj
 0001:0000033a       _ModuleEntryPoint          000000014000055a     recovery_policy.cpp.obj
 0001:00000800       ?Convert@Engine@@YAXXZ     0000000140000a20     engine.cpp.obj
)";

TEST(LinkMap, FindsSymbolsByPlainNameAsRvas) {
  std::string Error;
  const auto Map = LinkMap::Parse(kMap, Error);
  ASSERT_TRUE(Map.has_value()) << Error;
  EXPECT_EQ(Map->PreferredBase(), 0x140000000u);
  EXPECT_EQ(Map->Rva("DebugPrint"), 0x8A8u);
  EXPECT_EQ(Map->Rva("HasEntryMarker"), 0x958u);
  EXPECT_EQ(Map->Rva("_ModuleEntryPoint"), 0x55Au);
  EXPECT_EQ(Map->Rva("Convert"), 0xA20u);
  EXPECT_FALSE(Map->Rva("Debug").has_value());
  EXPECT_EQ(Map->Symbols().at(0x958), "HasEntryMarker");
}

TEST(LinkMap, RefusesAMapWithoutBaseOrSymbols) {
  const std::string Text(kMap);
  const std::string NoBase = Text.substr(0, Text.find(" Preferred")) + Text.substr(Text.find(" Start"));
  const std::string NoSymbols = Text.substr(0, Text.find(" 0001:00000688"));
  std::string Error;
  EXPECT_FALSE(LinkMap::Parse(NoBase, Error).has_value());
  EXPECT_NE(Error.find("preferred load address"), std::string::npos) << Error;
  EXPECT_FALSE(LinkMap::Parse(NoSymbols, Error).has_value());
  EXPECT_NE(Error.find("no public symbol"), std::string::npos) << Error;
}

TEST(LinkMap, LivesBesideTheImage) {
  EXPECT_EQ(LinkMap::PathBeside("build/firmware/peim.efi"), "build/firmware/peim.map");
  EXPECT_EQ(LinkMap::PathBeside("dir.d/peim"), "dir.d/peim.map");
}

}  // namespace
}  // namespace peim::emu
