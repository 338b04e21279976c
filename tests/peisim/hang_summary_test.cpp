// The post-hang summary: which slot is the last entry, which the one before
// it, and the interval between them from month-day hour:minute stamps that
// keep no year.
#include "tools/peisim/trace/hang_summary.h"

#include <gtest/gtest.h>

namespace {

using peim::peisim::DecodedTrace;
using peim::peisim::SummariseHang;

// Builds decoded traces in memory and checks what the summary derives from them: which slots form
// the history, which of those is the newest, and the minutes from it to slot 0. A helper fills the
// slots from a flag, a count and a list of stamps; the table test varies these, and the other
// tests take a cleared slot 0 and the wording of intervals.
struct Stamp {
  unsigned Month, Day, Hour, Minute;
};

// A trace with slot 0 at Last and Count history slots at the given stamps.
DecodedTrace Trace(uint8_t Flag, uint8_t Count, Stamp Last, std::vector<Stamp> History) {
  DecodedTrace Trace;
  Trace.Flag = Flag;
  Trace.Count = Count;
  for (size_t S = 0; S < Trace.Slots.size(); ++S) {
    auto& Slot = Trace.Slots[S];
    Slot.Number = S;
    // Slot 0 is in use whatever the flag says; a history slot needs a nonzero flag and a number
    // within Count, so 0xFF marks them all.
    Slot.InUse = S == 0 || (Flag != 0 && S <= Count);
    // History[0] belongs to slot 1. A slot beyond the given stamps gets month 0 and day 0, which
    // is no date.
    Stamp When = S == 0 ? Last : (S <= History.size() ? History[S - 1] : Stamp{0, 0, 0, 0});
    Slot.Month = Slot.MonthByte = static_cast<uint8_t>(When.Month);
    Slot.Day = When.Day;
    Slot.Hour = When.Hour;
    Slot.Minute = When.Minute;
    // The day sits in the upper five bits, so day 15 gives 0x78; the low three bits stay zero
    // whatever the hour.
    Slot.DayHourByte = static_cast<uint8_t>(When.Day << 3);
    // The slot number in the fourth byte makes each GUID distinct, and the fixed bytes keep it
    // nonzero even for slot 0.
    Slot.GuidBytes = {0x7E, 0x2D, 0xAD, static_cast<uint8_t>(S)};
  }
  return Trace;
}

TEST(HangSummary, IntervalFromTheNewestHistorySlot) {
  struct Case {
    const char* What;
    DecodedTrace Input;
    std::optional<size_t> Previous;
    std::optional<long> Minutes;
    bool AcrossYearEnd;
  };
  // Without a year, February counts 28 days: 28 February 23:00 to 1 March 00:00 is 60 minutes. A
  // last entry earlier in the calendar than the previous one is taken to be in the next year: 31
  // December 23:55 to 1 January 00:05 is 10. Impossible stamps lose the interval but keep
  // Previous.
  const Case Cases[] = {
      {"two in the history: slot 2 is the newest", Trace(1, 2, {3, 15, 9, 32}, {{3, 15, 9, 29}, {3, 15, 9, 30}}), 2, 2,
       false},
      {"full history: slot 3 is the newest",
       Trace(1, 3, {3, 15, 10, 0}, {{3, 14, 9, 0}, {3, 15, 8, 0}, {3, 15, 9, 59}}), 3, 1, false},
      {"a count above 3 is full too", Trace(1, 0xFF, {3, 15, 10, 0}, {{1, 1, 0, 0}, {1, 1, 0, 0}, {3, 1, 10, 0}}), 3,
       14 * 24 * 60, false},
      {"over the end of February and of a month", Trace(1, 1, {3, 1, 0, 0}, {{2, 28, 23, 0}}), 1, 60, false},
      {"last entry earlier in the year: the next year", Trace(1, 1, {1, 1, 0, 5}, {{12, 31, 23, 55}}), 1, 10, true},
      {"an invalid stamp gives no interval", Trace(1, 1, {13, 1, 0, 0}, {{3, 1, 0, 0}}), 1, std::nullopt, false},
      {"minute 60 is no time", Trace(1, 1, {3, 1, 0, 60}, {{3, 1, 0, 0}}), 1, std::nullopt, false},
      {"not initialised: no history whatever the count", Trace(0, 3, {3, 1, 0, 0}, {{3, 1, 0, 0}}), std::nullopt,
       std::nullopt, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    auto Summary = SummariseHang(C.Input);
    // Holds for the rows with month 13 and minute 60 too: a bad stamp does not make the entry
    // itself disappear.
    EXPECT_TRUE(Summary.LastRecorded);
    EXPECT_EQ(Summary.Previous, C.Previous);
    EXPECT_EQ(Summary.MinutesAfterPrevious, C.Minutes);
    EXPECT_EQ(Summary.AcrossYearEnd, C.AcrossYearEnd);
    if (C.Previous) {
      // front() and back() on an empty list are undefined, so this must stop the test rather than
      // just record a failure.
      ASSERT_FALSE(Summary.History.empty());
      EXPECT_EQ(Summary.History.front(), 1U);  // slot 1 is always the oldest
      EXPECT_EQ(Summary.History.back(), *C.Previous);
    }
  }
}

TEST(HangSummary, AClearSlotZeroIsNoEntry) {
  DecodedTrace Cleared = Trace(1, 1, {0, 0, 0, 0}, {{3, 1, 0, 0}});
  // The helper gives slot 0 a nonzero GUID, so the zero stamp alone would not leave the slot
  // clear.
  Cleared.Slots[0].GuidBytes = {};
  auto Summary = SummariseHang(Cleared);
  EXPECT_FALSE(Summary.LastRecorded);
  EXPECT_EQ(Summary.MinutesAfterPrevious, std::nullopt);
  EXPECT_NE(peim::peisim::HangSummaryText(Cleared, false, "").find("none recorded"), std::string::npos);
}

TEST(HangSummary, IntervalText) {
  EXPECT_EQ(peim::peisim::IntervalText(0), "0 min");
  EXPECT_EQ(peim::peisim::IntervalText(65), "1 h 05 min");
  // 4332 minutes: once days are shown the hours are too, even when they are 0.
  EXPECT_EQ(peim::peisim::IntervalText(3 * 1440 + 12), "3 d 0 h 12 min");
}

}  // namespace
