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
  }
  MsrBank& Msrs() { return msrs_; }
  RtcCmos& Ports() { return ports_; }
  FaultLog& Faults() { return faults_; }

  void ReadIdtr(uint64_t& Base, uint16_t& Limit) override {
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
};

}  // namespace peim::sim

#endif  // PEIM_SIM_SIM_MACHINE_H_
