// The clock of a capture: sysfs's date and time texts, strictly read, and the
// RTC source as a folder, a missing path or something that is no RTC.
#include <gmock/gmock.h>

#include "fake_machine.h"
#include "tools/peisim/capture/rtc_clock.h"

namespace capture_test {
namespace {

using peim::peisim::RtcSpec;

// Parsing is tested on bare strings, with no files: the table settles which texts are accepted,
// and the check after it settles which values come out.
TEST(RtcClock, ReadsSysfsDateAndTimeStrictly) {
  struct Case {
    const char* Date;
    const char* Time;
    bool Valid;
  };
  // One trailing newline is accepted but two are not, and 2024-02-29 passes where 2023-02-29 fails
  // for want of a leap day. "+9:30:00" is as long as a valid time, so a length check alone would
  // let it through.
  const Case Cases[] = {
      {"2024-03-15\n", "09:30:07\n", true}, {"2099-12-31", "23:59:59", true},  {"2024-02-29", "00:00:00", true},
      {"2023-02-29", "00:00:00", false},    {"2100-01-01", "00:00:00", false}, {"1899-12-31", "00:00:00", false},
      {"2024-13-01", "00:00:00", false},    {"2024-03-15", "24:00:00", false}, {"2024-03-15", "09:60:00", false},
      {"2024-3-15", "09:30:00", false},     {"2024-03-15", "09:30", false},    {"2024-03-15\n\n", "09:30:00", false},
      {"2024-03-15", "09:30:00 ", false},   {"2024-03-15", "+9:30:00", false}, {"", "", false},
  };
  for (const auto& C : Cases) {
    RtcSpec Clock;
    EXPECT_EQ(peim::peisim::ParseRtcText(C.Date, C.Time, Clock), C.Valid) << C.Date << " " << C.Time;
  }
  // The loop compares only the verdict, so a parser that swapped month and day would still pass
  // it; the six values here all differ, which exposes a swap.
  RtcSpec Clock;
  ASSERT_TRUE(peim::peisim::ParseRtcText("2024-03-15\n", "09:30:07\n", Clock));
  EXPECT_EQ(std::vector<int>({Clock.Year, Clock.Month, Clock.Day, Clock.Hour, Clock.Minute, Clock.Second}),
            std::vector<int>({2024, 3, 15, 9, 30, 7}));
}

TEST(RtcClock, SourceIsASysfsFolderAndAnythingElseIsRefused) {
  peisim_test::ScratchDir Dir;
  auto Sources = FakeMachineFiles().Write(Dir.Path());
  RtcSpec Clock = peim::peisim::ReadRtcClock(Sources.Rtc);
  EXPECT_EQ(std::vector<int>({Clock.Year, Clock.Month, Clock.Day, Clock.Hour, Clock.Minute, Clock.Second}),
            std::vector<int>({2024, 12, 15, 9, 52, 0}));

  // Only the date is overwritten; the time file still holds 09:52:00, so the throw is due to the
  // date. This must follow the good read above, which needs the original file.
  peisim_test::WriteBytes(Sources.Rtc / "date", "garbage\n");
  EXPECT_THROW((void)peim::peisim::ReadRtcClock(Sources.Rtc), peim::peisim::DeviceError);
  EXPECT_THROW((void)peim::peisim::ReadRtcClock(Dir / "no-rtc"), peim::peisim::DeviceError);
  // Write made this path a regular file, so it exists, unlike no-rtc, but is no folder.
  EXPECT_THROW((void)peim::peisim::ReadRtcClock(Sources.MsrDevice), peim::peisim::DeviceError);
}

}  // namespace
}  // namespace capture_test
