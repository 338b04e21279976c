/*
 * Reads the clock either as text from two files in a folder or as a struct through an ioctl,
 * chosen by what the path turns out to be. Both ways pass through InRange, so the caller gets an
 * existing calendar date from 1900 to 2099 with a valid time, or a DeviceError. ParseRtcText does
 * the text half and can be called alone; it reports failure by returning false.
 */
#include "tools/peisim/capture/rtc_clock.h"

#include <linux/rtc.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"

namespace peim::peisim {
namespace {

constexpr int kMinYear = 1900;  // what the scenario's clock holds
constexpr int kMaxYear = 2099;
constexpr int kTmYearBase = 1900;
// The longest expected text is 11 bytes, a date such as 2024-03-15 and its line end, so this
// leaves ample room.
constexpr size_t kMaxSysfsText = 64;

// One field of RtcSpec, named by a member pointer, with inclusive bounds, so that InRange can
// check them all in one loop.
struct FieldRange {
  int RtcSpec::*Field;
  int Min;
  int Max;
};

constexpr std::array<FieldRange, 6> kFields = {{
    {&RtcSpec::Year, kMinYear, kMaxYear},
    {&RtcSpec::Month, 1, 12},
    {&RtcSpec::Day, 1, 31},
    {&RtcSpec::Hour, 0, 23},
    {&RtcSpec::Minute, 0, 59},
    {&RtcSpec::Second, 0, 59},
}};

bool InRange(const RtcSpec& Clock) {
  for (const auto& Range : kFields) {
    int Value = Clock.*Range.Field;
    if (Value < Range.Min || Value > Range.Max) return false;
  }
  // The table lets day 31 through for every month; ok() knows month lengths and leap years and
  // refuses 2023-02-29. It runs after the loop because the casts to unsigned need values already
  // known to be positive.
  std::chrono::year_month_day Date{std::chrono::year(Clock.Year),
                                   std::chrono::month(static_cast<unsigned>(Clock.Month)),
                                   std::chrono::day(static_cast<unsigned>(Clock.Day))};
  return Date.ok();
}

// "D{Widths[0]}-D{Widths[1]}-..." with one separator; a single line end may follow.
template <size_t N>
bool ParseFields(std::string_view Text, char Separator, const std::array<size_t, N>& Widths,
                 const std::array<int*, N>& Out) {
  if (!Text.empty() && Text.back() == '\n') Text.remove_suffix(1);
  for (size_t I = 0; I < N; ++I) {
    if (I != 0) {
      if (Text.empty() || Text.front() != Separator) return false;
      Text.remove_prefix(1);
    }
    if (Text.size() < Widths[I]) return false;
    const char* End = Text.data() + Widths[I];
    // from_chars stops at the first character that is not a digit, so Stop must reach End: "7:" in
    // a field of width 2 stops after one character and fails. It does accept a leading minus, as
    // in "-5", which InRange then turns down.
    auto [Stop, Error] = std::from_chars(Text.data(), End, *Out[I]);
    if (Error != std::errc() || Stop != End) return false;
    Text.remove_prefix(Widths[I]);
  }
  return Text.empty();
}

std::string ReadSysfsText(const std::filesystem::path& Path) {
  try {
    std::vector<uint8_t> Bytes = ReadFileBytes(Path, kMaxSysfsText);
    return {Bytes.begin(), Bytes.end()};
  } catch (const InputError& Error) {
    // Rethrown as the type that CaptureClock catches, so an unreadable file becomes a missing
    // part.
    throw DeviceError(Error.what());
  }
}

RtcSpec FromSysfs(const std::filesystem::path& Folder) {
  // Read the date on both sides of the time: a day that turned over between
  // the reads is taken with a time read after the turn.
  std::string Date = ReadSysfsText(Folder / "date");
  std::string Time = ReadSysfsText(Folder / "time");
  std::string DateAfter = ReadSysfsText(Folder / "date");
  // If the first date is 03-15 and the second 03-16, the time between them may belong to either
  // day, so it is read again to go with the later date. Equal dates enclose the time and need no
  // further read.
  if (DateAfter != Date) {
    Date = DateAfter;
    Time = ReadSysfsText(Folder / "time");
  }
  RtcSpec Clock;
  if (!ParseRtcText(Date, Time, Clock)) {
    std::string Shown = Date + " " + Time;
    // The texts may still carry their line ends, which would split the message.
    for (char& C : Shown) C = C == '\n' ? ' ' : C;
    throw DeviceError(Folder.string() + ": clock reads \"" + Shown + "\"; expected a date and time from 1900 to 2099");
  }
  return Clock;
}

RtcSpec FromDevice(const std::filesystem::path& Path) {
  int Error = 0;
  auto File = DeviceFile::Open(Path, DeviceFile::Access::ReadOnly, Error);
  if (!File && (Error == EACCES || Error == EPERM)) throw DeviceError(Path.string() + " needs root");
  if (!File) throw DeviceError(Path.string() + ": cannot open: " + std::strerror(Error));
  struct rtc_time Time {};
  if (File->Control(RTC_RD_TIME, &Time) != 0) {
    throw DeviceError(Path.string() + ": RTC_RD_TIME: " + std::strerror(errno));
  }
  RtcSpec Clock;
  // struct rtc_time counts years from 1900 and months from 0: tm_year 124 and tm_mon 2 become 2024
  // and 3. Days already start at 1.
  Clock.Year = Time.tm_year + kTmYearBase;
  Clock.Month = Time.tm_mon + 1;
  Clock.Day = Time.tm_mday;
  Clock.Hour = Time.tm_hour;
  Clock.Minute = Time.tm_min;
  Clock.Second = Time.tm_sec;
  if (!InRange(Clock)) throw DeviceError(Path.string() + ": clock reads a date outside 1900 to 2099");
  return Clock;
}

}  // namespace

bool ParseRtcText(std::string_view Date, std::string_view Time, RtcSpec& Clock) {
  // Parsed into a local because ParseFields may have stored some fields before it fails; Clock
  // changes only when everything is valid.
  RtcSpec Read;
  constexpr std::array<size_t, 3> kDateWidths = {4, 2, 2};
  constexpr std::array<size_t, 3> kTimeWidths = {2, 2, 2};
  if (!ParseFields(Date, '-', kDateWidths, {&Read.Year, &Read.Month, &Read.Day})) return false;
  if (!ParseFields(Time, ':', kTimeWidths, {&Read.Hour, &Read.Minute, &Read.Second})) return false;
  if (!InRange(Read)) return false;
  Clock = Read;
  return true;
}

RtcSpec ReadRtcClock(const std::filesystem::path& Source) {
  std::error_code Error;
  // status follows symbolic links, so a linked sysfs folder or device is judged by its target.
  auto Status = std::filesystem::status(Source, Error);
  if (Error || !std::filesystem::exists(Status)) {
    throw DeviceError(Source.string() + " is missing: " + kRtcMissingHint);
  }
  if (std::filesystem::is_directory(Status)) return FromSysfs(Source);
  if (std::filesystem::is_character_file(Status)) return FromDevice(Source);
  throw DeviceError(Source.string() +
                    ": not an RTC (expected a folder like /sys/class/rtc/rtc0 or a device like /dev/rtc0)");
}

}  // namespace peim::peisim
