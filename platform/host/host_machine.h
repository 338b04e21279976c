// Host side of the CPU seam: the simulated machine that the host backend of
// ReadIdtr, ReadMsr, ReadIoPort8 and WriteIoPort8 forwards to. Host code only.
#ifndef PEIM_PLATFORM_HOST_HOST_MACHINE_H_
#define PEIM_PLATFORM_HOST_HOST_MACHINE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace peim::host {

// What a simulated processor offers the module. Implementations live in sim/.
class HostMachine {
 public:
  virtual ~HostMachine() = default;
  // The IDT register: base and limit, as SIDT would store them.
  virtual void ReadIdtr(uint64_t& Base, uint16_t& Limit) = 0;
  // RDMSR; an MSR the processor lacks must be recorded as a #GP fault.
  virtual uint64_t ReadMsr(uint32_t Index) = 0;
  virtual uint8_t In8(uint16_t Port) = 0;
  virtual void Out8(uint16_t Port, uint8_t Value) = 0;
};

// Installs the machine behind the seam (nullptr uninstalls). Calls through the
// seam with no machine installed abort with a message: that is a test bug.
void InstallHostMachine(HostMachine* Machine);
HostMachine* InstalledHostMachine();

// Receives every text that DebugPrint renders in host builds, with its level.
using DebugTextObserver = std::function<void(uint64_t Level, std::string_view Text)>;
void InstallDebugTextObserver(DebugTextObserver Observer);

// RAII helpers for tests and the simulator.
class ScopedHostMachine {
 public:
  explicit ScopedHostMachine(HostMachine& Machine) : previous_(InstalledHostMachine()) { InstallHostMachine(&Machine); }
  ~ScopedHostMachine() { InstallHostMachine(previous_); }
  ScopedHostMachine(const ScopedHostMachine&) = delete;
  ScopedHostMachine& operator=(const ScopedHostMachine&) = delete;

 private:
  HostMachine* previous_;
};

class ScopedDebugTextObserver {
 public:
  explicit ScopedDebugTextObserver(DebugTextObserver Observer) { InstallDebugTextObserver(std::move(Observer)); }
  ~ScopedDebugTextObserver() { InstallDebugTextObserver(nullptr); }
  ScopedDebugTextObserver(const ScopedDebugTextObserver&) = delete;
  ScopedDebugTextObserver& operator=(const ScopedDebugTextObserver&) = delete;
};

}  // namespace peim::host

#endif  // PEIM_PLATFORM_HOST_HOST_MACHINE_H_
