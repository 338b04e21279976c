// Text forms for logs and the CLI: GUIDs both ways, statuses, the timeline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/log_text.h"
#include "sim/sim_guids.h"
#include "sim/sim_text.h"

namespace peim::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the text forms of GUIDs, statuses, names and log entries against fixed strings. GUIDs are
// also parsed back, in either letter case, and malformed text has to give an empty optional. The
// timeline test fills a SimLog by hand, without a platform, and compares the rendered lines in
// order.
TEST(SimText, GuidsRoundTripInRegistryForm) {
  EXPECT_EQ(FormatGuid(kMasterBootModePpiGuid), "7408D748-FC8C-4EE6-9288-C4BEC092A410");
  const auto Parsed = ParseGuid("7408d748-fc8c-4ee6-9288-c4bec092a410");
  ASSERT_TRUE(Parsed.has_value());
  EXPECT_TRUE(GuidEquals(*Parsed, kMasterBootModePpiGuid));
  // The bad inputs are empty, one digit short, wrong in a separator, ending in a non-hex digit,
  // and one digit too long.
  for (const char* Bad : {"", "7408D748-FC8C-4EE6-9288-C4BEC092A41", "7408D748-FC8C-4EE6-9288+C4BEC092A410",
                          "7408D748-FC8C-4EE6-9288-C4BEC092A41G", "7408D748-FC8C-4EE6-9288-C4BEC092A4100"}) {
    EXPECT_FALSE(ParseGuid(Bad).has_value()) << Bad;
  }
}

TEST(SimText, StatusesByNameOrNumber) {
  EXPECT_EQ(FormatStatus(EFI_BUFFER_TOO_SMALL), "EFI_BUFFER_TOO_SMALL");
  // A status that FormatStatus has no name for is printed as a full 16-digit number.
  EXPECT_EQ(FormatStatus(0x8000000000000020ULL), "0x8000000000000020");
  EXPECT_EQ(FormatName(u"Ab\u00e9"), "Ab\\u00E9");
}

// The four records are of different kinds, yet the lines have to follow the order of the Add
// calls. Read.Guid is never set, hence the zero GUID in the last line.
TEST(SimText, TheTimelineMergesEveryKindInSequence) {
  SimLog Log;
  Log.Add(ModuleRun{0, "M", EFI_SUCCESS});
  Log.Add(PcdAccess{0, PcdOperation::Set8, 0xB3, 2, EFI_DEVICE_ERROR});
  Log.Add(ServiceCall{0, "M", "LocatePpi", "x", EFI_NOT_FOUND, true});
  VariableRead Read;
  Read.NameValid = Read.GuidValid = Read.DataSizeValid = true;
  Read.Name = u"Var";
  Read.DataSizeIn = 24;
  Read.DataSizeOut = 30;
  Read.Status = EFI_BUFFER_TOO_SMALL;
  Log.Add(Read);
  const auto Lines = RenderTimeline(Log);
  EXPECT_THAT(Lines,
              ElementsAre(HasSubstr("module M returned EFI_SUCCESS"), HasSubstr("PCD Set8(0xB3, 2) = EFI_DEVICE_ERROR"),
                          HasSubstr("[M] LocatePpi(x) = EFI_NOT_FOUND"),
                          HasSubstr("GetVariable(\"Var\", 00000000-0000-0000-0000-000000000000, DataSize 24 -> "
                                    "30) = EFI_BUFFER_TOO_SMALL")));
}

}  // namespace
}  // namespace peim::sim
