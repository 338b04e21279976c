// The PC real-time clock (ports 0x70/0x71) and the 256-byte extended CMOS bank
// (ports 0x72/0x73), as hardware behaves, with an ordered log of accesses.
#ifndef PEIM_SIM_RTC_CMOS_H_
#define PEIM_SIM_RTC_CMOS_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_log.h"

namespace peim::sim {

enum class PortDirection : uint8_t { In, Out };

// One 8-bit port access as the device saw it: the value read or written.
struct PortAccess {
  uint16_t Port;
  PortDirection Direction;
  uint8_t Value;
  bool operator==(const PortAccess&) const = default;
};

constexpr uint16_t kRtcIndexPort = 0x70;
constexpr uint16_t kRtcDataPort = 0x71;
constexpr uint16_t kCmosBankIndexPort = 0x72;
constexpr uint16_t kCmosBankDataPort = 0x73;

// Registers 0x00..0x0D are the clock; the rest of the 128-byte standard bank
// behind 0x70/0x71 is plain RAM. Bit 7 of the index is the NMI mask.
constexpr size_t kRtcRegisterCount = 0x0E;
constexpr size_t kStandardCmosSize = 128;
constexpr uint8_t kRtcIndexMask = 0x7F;
constexpr size_t kCmosBankSize = 256;
using CmosBank = std::array<uint8_t, kCmosBankSize>;

// Clock register numbers (MC146818 layout).
constexpr uint8_t kRtcSeconds = 0x00;
constexpr uint8_t kRtcMinutes = 0x02;
constexpr uint8_t kRtcHours = 0x04;
constexpr uint8_t kRtcWeekday = 0x06;
constexpr uint8_t kRtcDayOfMonth = 0x07;
constexpr uint8_t kRtcMonth = 0x08;
constexpr uint8_t kRtcYear = 0x09;

// What a read of a port without a device returns (floating bus).
constexpr uint8_t kOpenBusValue = 0xFF;

class RtcCmos {
 public:
  explicit RtcCmos(FaultLog& Faults);

  // Port interface used by the machine behind the CPU seam. Every access is
  // logged; ports other than 0x70..0x73 are also recorded as a "port" fault.
  uint8_t In8(uint16_t Port);
  void Out8(uint16_t Port, uint8_t Value);

  // RTC registers 0x00..0x0D as raw bytes (BCD unless the scenario says
  // otherwise); a register number outside that range throws std::out_of_range.
  void SetRtcRegister(uint8_t Register, uint8_t Value);
  uint8_t RtcRegister(uint8_t Register) const;
  // Sets seconds, minutes, hours (24-hour), weekday (1 = Sunday), day, month
  // and the year within its century, in BCD. Throws std::invalid_argument for
  // a field outside its calendar range.
  void SetDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second);

  CmosBank& Bank() { return bank_; }
  const CmosBank& Bank() const { return bank_; }

  const std::vector<PortAccess>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  // The bank as a 256-byte file (see file_safety::LockedFile: links followed, only a regular
  // file taken); Load fails (false, Error set, bank unchanged) on a wrong size
  // or an unreadable file. Save replaces Path atomically and refuses a
  // read-only one.
  bool LoadBank(const std::filesystem::path& Path, std::string& Error);
  bool SaveBank(const std::filesystem::path& Path, std::string& Error) const;

 private:
  void RecordStrayPort(uint16_t Port, PortDirection Direction, uint8_t Value);

  FaultLog& faults_;
  std::array<uint8_t, kStandardCmosSize> standard_{};
  CmosBank bank_{};
  uint8_t rtc_index_ = 0;
  uint8_t bank_index_ = 0;
  std::vector<PortAccess> log_;
};

}  // namespace peim::sim

#endif  // PEIM_SIM_RTC_CMOS_H_
