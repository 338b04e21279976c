// The devices around a bare emulated CPU for tests that run code without the
// simulated platform: ports are logged (reads give 0), MSRs read 0, the trap
// range is the return address, and addresses are named relative to the code.
#ifndef PEIM_TESTS_EMU_BARE_DEVICES_H_
#define PEIM_TESTS_EMU_BARE_DEVICES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "emu/emu_cpu.h"
#include "sim/sim_text.h"

namespace peim::emu::testing {

class BareDevices : public CpuDevices {
 public:
  uint8_t In8(uint16_t Port) override {
    Ports.push_back(Port);
    return 0;
  }
  void Out8(uint16_t Port, uint8_t Value) override {
    (void)Value;
    Ports.push_back(Port);
  }
  std::optional<uint64_t> ReadMsr(uint32_t Index) override {
    (void)Index;
    return 0;
  }
  void Trap(uint64_t Address) override {
    (void)Address;
    Cpu->Stop();
  }
  std::string Describe(uint64_t Address) const override {
    return sim::StringPrintf("0x%llX (%s+0x%llX)", static_cast<unsigned long long>(Address), CodeName.c_str(),
                             static_cast<unsigned long long>(Address - CodeBase));
  }

  EmuCpu* Cpu = nullptr;
  uint64_t CodeBase = 0;
  std::string CodeName = "code";
  std::vector<uint16_t> Ports;  // every port the code read or wrote
};

}  // namespace peim::emu::testing

#endif  // PEIM_TESTS_EMU_BARE_DEVICES_H_
