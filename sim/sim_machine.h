// The simulated processor behind the CPU seam: IDT register, MSR bank, and the
// RTC/CMOS devices on the port bus.
#ifndef PEIM_SIM_SIM_MACHINE_H_
#define PEIM_SIM_SIM_MACHINE_H_

#include <cstdint>

#include "fault_log.h"
#include "msr_bank.h"
#include "platform/host/host_machine.h"
#include "rtc_cmos.h"

namespace peim::sim {

class SimMachine : public host::HostMachine {
 public:
  SimMachine() : msrs_(faults_), ports_(faults_) {}

  void SetIdtr(uint64_t Base, uint16_t Limit) {
    idt_base_ = Base;
    idt_limit_ = Limit;
    idt_set_ = true;
  }
  // After this, SIDT records an "idt-unset" fault and answers the decoy.
  void ClearIdtr() { idt_set_ = false; }
  // What SIDT answers when no IDT is set: a base whose services pointer leads
  // to traps, so that the module fails loudly rather than reading address 0.
  void SetIdtrDecoy(uint64_t Base, uint16_t Limit) {
    decoy_base_ = Base;
    decoy_limit_ = Limit;
  }
  MsrBank& Msrs() { return msrs_; }
  RtcCmos& Ports() { return ports_; }
  FaultLog& Faults() { return faults_; }

  void ReadIdtr(uint64_t& Base, uint16_t& Limit) override {
    if (!idt_set_) {
      faults_.Record("idt-unset", "SIDT with no IDT set");
      Base = decoy_base_;
      Limit = decoy_limit_;
      return;
    }
    Base = idt_base_;
    Limit = idt_limit_;
  }
  uint64_t ReadMsr(uint32_t Index) override { return msrs_.Read(Index); }
  uint8_t In8(uint16_t Port) override { return ports_.In8(Port); }
  void Out8(uint16_t Port, uint8_t Value) override { ports_.Out8(Port, Value); }

 private:
  FaultLog faults_;
  MsrBank msrs_;
  RtcCmos ports_;
  uint64_t idt_base_ = 0;
  uint16_t idt_limit_ = 0;
  bool idt_set_ = false;
  uint64_t decoy_base_ = 0;
  uint16_t decoy_limit_ = 0;
};

}  // namespace peim::sim

#endif  // PEIM_SIM_SIM_MACHINE_H_
