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

struct PortAccess {
  uint16_t Port;
  PortDirection Direction;
  uint8_t Value;
  bool operator==(const PortAccess&) const = default;
};

constexpr size_t kRtcRegisterCount = 0x0E;
constexpr size_t kCmosBankSize = 256;
using CmosBank = std::array<uint8_t, kCmosBankSize>;

class RtcCmos {
 public:
  explicit RtcCmos(FaultLog& Faults);

  // Port interface used by the machine behind the CPU seam. Ports other than
  // 0x70..0x73 are logged and recorded as a fault.
  uint8_t In8(uint16_t Port);
  void Out8(uint16_t Port, uint8_t Value);

  // RTC registers 0x00..0x0D as raw bytes (BCD unless the scenario says otherwise).
  void SetRtcRegister(uint8_t Register, uint8_t Value);
  uint8_t RtcRegister(uint8_t Register) const;
  // Sets seconds, minutes, hours, weekday?, day, month, year in BCD.
  void SetDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second);

  CmosBank& Bank() { return bank_; }
  const CmosBank& Bank() const { return bank_; }

  const std::vector<PortAccess>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  // The bank as a 256-byte file; Load fails (false, Error set) on a wrong size
  // or an unreadable file. Save writes a temporary file and renames it.
  bool LoadBank(const std::filesystem::path& Path, std::string& Error);
  bool SaveBank(const std::filesystem::path& Path, std::string& Error) const;

 private:
  FaultLog& faults_;
  std::array<uint8_t, kRtcRegisterCount> rtc_{};
  CmosBank bank_{};
  uint8_t rtc_index_ = 0;
  uint8_t bank_index_ = 0;
  std::vector<PortAccess> log_;
};

}  // namespace peim::sim

#endif  // PEIM_SIM_RTC_CMOS_H_
