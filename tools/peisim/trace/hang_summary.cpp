/*
 * Works out from a decoded trace what ran last before a hang and what came before it, as text or
 * JSON. SummariseHang makes the decisions: whether slot 0 holds an entry, which history slots are
 * in use and how many minutes separate slot 0 from the newest of them. HangSummaryText and
 * HangSummaryJson both start from its result, so the two outputs agree.
 */
#include "tools/peisim/trace/hang_summary.h"

#include <cstdio>

#include "tools/peisim/common/value_text.h"
#include "trace/trace_cmos.h"

namespace peim::peisim {
namespace {

// February has 29 days here because a slot keeps no year, so 02-29 has to be accepted as a
// possible date.
constexpr unsigned kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr unsigned kCommonYearDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr long kMinutesPerHour = 60;
constexpr long kMinutesPerDay = 24 * kMinutesPerHour;
constexpr long kDaysPerYear = 365;

bool ValidTime(const DecodedSlot& Slot) {
  // The month range is tested first because it guards the table index.
  return Slot.Month >= 1 && Slot.Month <= 12 && Slot.Day >= 1 && Slot.Day <= kMonthDays[Slot.Month - 1] &&
         Slot.Hour < 24 && Slot.Minute < 60;
}

// Minutes from the start of a common year (29 February counts as 1 March).
long MinuteOfYear(const DecodedSlot& Slot) {
  // Needs a slot that passed ValidTime, since a month above 13 would index past the table. For
  // 03-15 09:30 the days are 31 + 28 + 14 = 73, giving 73 * 1440 + 570 = 105690.
  long Days = 0;
  for (unsigned M = 1; M < Slot.Month; ++M) Days += kCommonYearDays[M - 1];
  Days += static_cast<long>(Slot.Day) - 1;
  return Days * kMinutesPerDay + Slot.Hour * kMinutesPerHour + Slot.Minute;
}

bool SlotEmpty(const DecodedSlot& Slot) {
  // Extra takes no part, so a slot with nothing but its extra byte set still counts as empty.
  bool Empty = Slot.Checksum == 0 && Slot.MonthByte == 0 && Slot.DayHourByte == 0 && Slot.HourMinuteByte == 0;
  for (uint8_t Byte : Slot.GuidBytes) Empty = Empty && Byte == 0;
  return Empty;
}

std::string SlotLine(const DecodedSlot& Slot, bool WithNames) {
  return "slot " + std::to_string(Slot.Number) + "  " + SlotTimeText(Slot) +
         (ValidTime(Slot) ? "" : " (not a valid time)") + "  " + SlotModuleText(Slot, WithNames);
}

nlohmann::json SlotJson(const DecodedSlot& Slot, bool WithNames) {
  nlohmann::json Entry;
  Entry["slot"] = Slot.Number;
  std::string Bytes = HexBytesText(Slot.GuidBytes);
  // HexBytesText puts blanks between the bytes, which the JSON form does without.
  std::erase(Bytes, ' ');
  Entry["guid_bytes"] = Bytes;  // a byte sequence as one hex string
  Entry["checksum"] = Slot.Checksum;
  Entry["time"] = SlotTimeText(Slot);
  Entry["valid_time"] = ValidTime(Slot);
  // Without a GUID list the key is absent; an empty array means a list was given and nothing in it
  // matched.
  if (WithNames) Entry["modules"] = Slot.Modules;
  return Entry;
}

}  // namespace

HangSummary SummariseHang(const DecodedTrace& Trace) {
  HangSummary Summary;
  const DecodedSlot& Last = Trace.Slots[0];
  // InUse will not do here: DecodeTrace sets it for slot 0 whenever the flag is nonzero, even if
  // the slot is clear.
  Summary.LastRecorded = !SlotEmpty(Last);
  for (size_t S = 1; S < Trace.Slots.size(); ++S) {
    if (Trace.Slots[S].InUse) Summary.History.push_back(S);
  }
  // History is filled in ascending slot order, oldest first, so its last element is the newest.
  if (!Summary.History.empty()) Summary.Previous = Summary.History.back();
  if (Summary.LastRecorded && Summary.Previous) {
    const DecodedSlot& Before = Trace.Slots[*Summary.Previous];
    if (ValidTime(Last) && ValidTime(Before)) {
      long Minutes = MinuteOfYear(Last) - MinuteOfYear(Before);
      if (Minutes < 0) {
        // A negative difference means the year turned in between: 12-31 23:50 to 01-01 00:10 gives
        // 10 - 525590 = -525580, and adding 525600 makes 20. With no year stored, a gap of a year
        // or more cannot be told from a shorter one.
        Minutes += kDaysPerYear * kMinutesPerDay;
        Summary.AcrossYearEnd = true;
      }
      Summary.MinutesAfterPrevious = Minutes;
    }
  }
  return Summary;
}

std::string SlotModuleText(const DecodedSlot& Slot, bool WithNames) {
  if (!WithNames) return "guid " + HexBytesText(Slot.GuidBytes) + " (give --guids to name it)";
  if (Slot.Modules.empty()) return "unknown module (guid " + HexBytesText(Slot.GuidBytes) + ")";
  std::string Text;
  // Several names joined by "or" are candidates that fit the slot's bytes equally well.
  for (size_t I = 0; I < Slot.Modules.size(); ++I) Text += (I == 0 ? "" : " or ") + Slot.Modules[I];
  return Text;
}

std::string IntervalText(long Minutes) {
  char Text[64];
  // Expects the non-negative minutes of SummariseHang. 59 gives "59 min", 60 gives "1 h 00 min"
  // and 1530 gives "1 d 1 h 30 min".
  if (Minutes < kMinutesPerHour) {
    std::snprintf(Text, sizeof(Text), "%ld min", Minutes);
  } else if (Minutes < kMinutesPerDay) {
    std::snprintf(Text, sizeof(Text), "%ld h %02ld min", Minutes / kMinutesPerHour, Minutes % kMinutesPerHour);
  } else {
    std::snprintf(Text, sizeof(Text), "%ld d %ld h %02ld min", Minutes / kMinutesPerDay,
                  Minutes % kMinutesPerDay / kMinutesPerHour, Minutes % kMinutesPerHour);
  }
  return Text;
}

std::string HangSummaryText(const DecodedTrace& Trace, bool WithNames, const std::string& Indent) {
  HangSummary Summary = SummariseHang(Trace);
  const DecodedSlot& Last = Trace.Slots[0];
  std::string Text;
  if (!Summary.LastRecorded) {
    Text += Indent + "last entry   none recorded (slot 0 is clear)\n";
  } else {
    Text += Indent + "last entry   " + SlotModuleText(Last, WithNames) + " at " + SlotTimeText(Last) +
            (ValidTime(Last) ? "" : " (not a valid time)") + "\n";
  }
  if (Summary.Previous) {
    const DecodedSlot& Before = Trace.Slots[*Summary.Previous];
    Text += Indent + "before it    " + SlotModuleText(Before, WithNames) + " at " + SlotTimeText(Before) + " (slot " +
            std::to_string(Before.Number) + ", the newest in the history)";
    // Tests whether an interval exists, not its value, so two entries in the same minute still
    // print "0 min earlier".
    if (Summary.MinutesAfterPrevious) {
      Text += ": " + IntervalText(*Summary.MinutesAfterPrevious) + " earlier" +
              (Summary.AcrossYearEnd ? ", across a year's end" : "");
    } else if (Summary.LastRecorded) {
      // Both entries exist at this point, so the missing interval means that at least one
      // timestamp failed ValidTime.
      Text += ": interval unknown (not a valid time)";
    }
    Text += "\n";
  } else {
    Text += Indent + "before it    no history kept" + std::string(Trace.Flag == 0 ? " (not initialised)" : "") + "\n";
  }
  Text += Indent + "history, oldest first:" + (Summary.History.empty() ? " none" : "") + "\n";
  for (size_t S : Summary.History) Text += Indent + "  " + SlotLine(Trace.Slots[S], WithNames) + "\n";
  return Text;
}

nlohmann::json HangSummaryJson(const DecodedTrace& Trace, bool WithNames) {
  HangSummary Summary = SummariseHang(Trace);
  nlohmann::json Json;
  // A default-constructed json is null, so the key stays present when there is no entry.
  Json["last_entry"] = Summary.LastRecorded ? SlotJson(Trace.Slots[0], WithNames) : nlohmann::json();
  Json["previous_entry"] = Summary.Previous ? SlotJson(Trace.Slots[*Summary.Previous], WithNames) : nlohmann::json();
  Json["minutes_after_previous"] =
      Summary.MinutesAfterPrevious ? nlohmann::json(*Summary.MinutesAfterPrevious) : nlohmann::json();
  Json["across_year_end"] = Summary.AcrossYearEnd;
  // Set explicitly so that an empty history comes out as [] and not as a missing key.
  Json["history_oldest_first"] = nlohmann::json::array();
  for (size_t S : Summary.History) Json["history_oldest_first"].push_back(SlotJson(Trace.Slots[S], WithNames));
  return Json;
}

}  // namespace peim::peisim
