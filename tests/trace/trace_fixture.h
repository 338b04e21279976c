// Shared test fixture: a simulated machine behind the CPU seam, and the
// expected port traffic written out access by access.
#ifndef PEIM_TESTS_TRACE_TRACE_FIXTURE_H_
#define PEIM_TESTS_TRACE_TRACE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/host/host_machine.h"
#include "sim/sim_machine.h"

namespace peim::sim {

inline void PrintTo(const PortAccess& Access, std::ostream* Out) {
  *Out << (Access.Direction == PortDirection::In ? "IN  0x" : "OUT 0x") << std::hex << Access.Port << " = 0x"
       << static_cast<int>(Access.Value) << std::dec;
}

}  // namespace peim::sim

namespace peim::test {

using sim::PortAccess;
using sim::PortDirection;

// Builds an expected access list from the documented index/data sequences.
class PortScript {
 public:
  // Index to 0x72, then the byte read from 0x73.
  PortScript& CmosRead(uint8_t Index, uint8_t Value) {
    accesses_.push_back({0x72, PortDirection::Out, Index});
    accesses_.push_back({0x73, PortDirection::In, Value});
    return *this;
  }
  // Index to 0x72, then the byte written to 0x73.
  PortScript& CmosWrite(uint8_t Index, uint8_t Value) {
    accesses_.push_back({0x72, PortDirection::Out, Index});
    accesses_.push_back({0x73, PortDirection::Out, Value});
    return *this;
  }
  // Register number to 0x70, then the byte read from 0x71.
  PortScript& RtcRead(uint8_t Register, uint8_t Value) {
    accesses_.push_back({0x70, PortDirection::Out, Register});
    accesses_.push_back({0x71, PortDirection::In, Value});
    return *this;
  }
  const std::vector<PortAccess>& Accesses() const { return accesses_; }

 private:
  std::vector<PortAccess> accesses_;
};

class TraceMachineTest : public ::testing::Test {
 protected:
  sim::SimMachine Machine;
  host::ScopedHostMachine Installed{Machine};

  sim::RtcCmos& Ports() { return Machine.Ports(); }
  sim::CmosBank& Bank() { return Machine.Ports().Bank(); }
  const std::vector<PortAccess>& Log() { return Machine.Ports().Log(); }
  // Fills the bank with a pattern in which neighbouring bytes differ, so that a
  // byte copied from the wrong place shows.
  void FillBankWithPattern() {
    for (size_t I = 0; I < Bank().size(); ++I) Bank()[I] = static_cast<uint8_t>(I * 7 + 3);
  }
  void TearDown() override {
    for (const auto& Fault : Machine.Faults().Faults()) ADD_FAILURE() << Fault.Kind << ": " << Fault.Detail;
  }
};

}  // namespace peim::test

#endif  // PEIM_TESTS_TRACE_TRACE_FIXTURE_H_
