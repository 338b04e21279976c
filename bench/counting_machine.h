// A lean machine behind the CPU seam for timing DebugPrint: the clock
// registers and the extended CMOS bank as plain arrays and one counter of port
// accesses, without the simulator's access log, so that the figures are the
// module's own.
#ifndef PEIM_BENCH_COUNTING_MACHINE_H_
#define PEIM_BENCH_COUNTING_MACHINE_H_

#include <array>
#include <cstdint>

#include "platform/host/host_machine.h"

namespace peim::bench {

class CountingMachine : public host::HostMachine {
 public:
  static constexpr uint16_t kRtcIndex = 0x70;
  static constexpr uint16_t kRtcData = 0x71;
  static constexpr uint16_t kBankIndex = 0x72;
  static constexpr uint16_t kBankData = 0x73;
  static constexpr uint8_t kRtcIndexMask = 0x7F;

  void ReadIdtr(uint64_t& Base, uint16_t& Limit) override {
    Base = 0;
    Limit = 0;
  }
  uint64_t ReadMsr(uint32_t) override { return 0; }
  uint8_t In8(uint16_t Port) override {
    ++accesses_;
    if (Port == kRtcData) return rtc_[rtc_index_ & kRtcIndexMask];
    if (Port == kBankData) return bank_[bank_index_];
    return 0xFF;
  }
  void Out8(uint16_t Port, uint8_t Value) override {
    ++accesses_;
    if (Port == kRtcIndex) rtc_index_ = Value;
    if (Port == kRtcData) rtc_[rtc_index_ & kRtcIndexMask] = Value;
    if (Port == kBankIndex) bank_index_ = Value;
    if (Port == kBankData) bank_[bank_index_] = Value;
  }

  std::array<uint8_t, 128>& Rtc() { return rtc_; }
  std::array<uint8_t, 256>& Bank() { return bank_; }
  uint64_t Accesses() const { return accesses_; }

 private:
  std::array<uint8_t, 128> rtc_{};
  std::array<uint8_t, 256> bank_{};
  uint8_t rtc_index_ = 0;
  uint8_t bank_index_ = 0;
  uint64_t accesses_ = 0;
};

}  // namespace peim::bench

#endif  // PEIM_BENCH_COUNTING_MACHINE_H_
