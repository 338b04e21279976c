/*
 * Models two index/data port pairs over two byte arrays. A write to an index port latches a cell
 * number, and each later data access uses that cell until the index is written again; the latch
 * does not advance by itself. Port accesses enter the log in the order they happen, and those to a
 * port without a device also raise a fault. The setters and the file methods reach the arrays
 * directly, so they leave the latches and the log alone.
 */
#include "rtc_cmos.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "file_safety/locked_file.h"

namespace peim::sim {
namespace {

constexpr int kBcdTens = 10;
constexpr int kYearsPerCentury = 100;

// One decimal digit per nibble: 59 becomes (5 << 4) | 9 = 0x59. Only 0 to 99 fits, so callers
// reduce larger values first.
uint8_t ToBcd(int Value) { return static_cast<uint8_t>(((Value / kBcdTens) << 4) | (Value % kBcdTens)); }

void RequireRange(const char* Field, int Value, int Low, int High) {
  if (Value < Low || Value > High) {
    throw std::invalid_argument(std::string("RTC ") + Field + " out of range: " + std::to_string(Value));
  }
}

// Day of the week, 1 = Sunday .. 7 = Saturday (Sakamoto's method).
int Weekday(int Year, int Month, int Day) {
  static constexpr int kMonthOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the year before, which puts the leap day last. For 29
  // February 2024 the sum is 2023 + 505 - 20 + 5 + 3 + 29 = 2545; modulo 7 that is 4, plus 1 gives
  // 5, a Thursday.
  if (Month < 3) --Year;
  return (Year + Year / 4 - Year / 100 + Year / 400 + kMonthOffset[Month - 1] + Day) % 7 + 1;
}

}  // namespace

RtcCmos::RtcCmos(FaultLog& Faults) : faults_(Faults) {}

uint8_t RtcCmos::In8(uint16_t Port) {
  uint8_t Value = kOpenBusValue;
  switch (Port) {
    case kRtcIndexPort:
      Value = rtc_index_;
      break;
    case kRtcDataPort:
      // The mask drops bit 7 and keeps the subscript below 128: index 0x8A selects cell 0x0A,
      // while a read of the index port still returns 0x8A.
      Value = standard_[rtc_index_ & kRtcIndexMask];
      break;
    case kCmosBankIndexPort:
      Value = bank_index_;
      break;
    case kCmosBankDataPort:
      // An 8-bit index cannot exceed the 256 cells, so no mask is needed here.
      Value = bank_[bank_index_];
      break;
    default:
      RecordStrayPort(Port, PortDirection::In, Value);
      // RecordStrayPort has already logged the access; falling through to the push below would log
      // it twice.
      return Value;
  }
  log_.push_back({Port, PortDirection::In, Value});
  return Value;
}

void RtcCmos::Out8(uint16_t Port, uint8_t Value) {
  switch (Port) {
    case kRtcIndexPort:
      rtc_index_ = Value;
      break;
    case kRtcDataPort:
      standard_[rtc_index_ & kRtcIndexMask] = Value;
      break;
    case kCmosBankIndexPort:
      bank_index_ = Value;
      break;
    case kCmosBankDataPort:
      bank_[bank_index_] = Value;
      break;
    default:
      RecordStrayPort(Port, PortDirection::Out, Value);
      return;
  }
  log_.push_back({Port, PortDirection::Out, Value});
}

void RtcCmos::RecordStrayPort(uint16_t Port, PortDirection Direction, uint8_t Value) {
  log_.push_back({Port, Direction, Value});
  char Detail[80];
  if (Direction == PortDirection::In) {
    std::snprintf(Detail, sizeof(Detail), "IN from port 0x%04X: no device (read 0x%02X)", Port, Value);
  } else {
    std::snprintf(Detail, sizeof(Detail), "OUT of 0x%02X to port 0x%04X: no device", Value, Port);
  }
  faults_.Record("port", Detail);
}

void RtcCmos::SetRtcRegister(uint8_t Register, uint8_t Value) {
  if (Register >= kRtcRegisterCount) throw std::out_of_range("no RTC register " + std::to_string(Register));
  standard_[Register] = Value;
}

uint8_t RtcCmos::RtcRegister(uint8_t Register) const {
  if (Register >= kRtcRegisterCount) throw std::out_of_range("no RTC register " + std::to_string(Register));
  return standard_[Register];
}

void RtcCmos::SetDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  // Every check comes before the first store, so a throw leaves the clock registers as they were.
  RequireRange("year", Year, 1, 9999);
  RequireRange("month", Month, 1, 12);
  RequireRange("day", Day, 1, 31);
  RequireRange("hour", Hour, 0, 23);
  RequireRange("minute", Minute, 0, 59);
  RequireRange("second", Second, 0, 59);
  standard_[kRtcSeconds] = ToBcd(Second);
  standard_[kRtcMinutes] = ToBcd(Minute);
  standard_[kRtcHours] = ToBcd(Hour);
  standard_[kRtcWeekday] = ToBcd(Weekday(Year, Month, Day));
  standard_[kRtcDayOfMonth] = ToBcd(Day);
  standard_[kRtcMonth] = ToBcd(Month);
  // Only the year within its century is kept: 2024 is stored as 0x24.
  standard_[kRtcYear] = ToBcd(Year % kYearsPerCentury);
}

bool RtcCmos::LoadBank(const std::filesystem::path& Path, std::string& Error) {
  file_safety::LockedFile File;
  if (!File.Open(Path, file_safety::FileAccess::ReadOnly, kCmosBankSize, Error)) return false;
  // The copy below takes the whole file, so the size must match exactly: a longer file would
  // overrun the bank and a shorter one would leave old bytes at its end.
  if (File.Bytes().size() != kCmosBankSize) {
    Error = "CMOS file " + Path.string() + " holds " + std::to_string(File.Bytes().size()) + " bytes, not " +
            std::to_string(kCmosBankSize);
    return false;
  }
  std::copy(File.Bytes().begin(), File.Bytes().end(), bank_.begin());
  return true;
}

bool RtcCmos::SaveBank(const std::filesystem::path& Path, std::string& Error) const {
  file_safety::LockedFile File;
  return File.Open(Path, file_safety::FileAccess::Replaced, kCmosBankSize, Error) && File.Save(bank_, Error);
}

}  // namespace peim::sim
