// Host backend of the CPU seam: forwards to the installed simulated machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../cpu.h"
#include "../debug_observer.h"
#include "host_machine.h"
#include "host_stack.h"

namespace peim::host {
namespace {

// Passes each CPU access to one process-wide simulated machine, and rendered debug text to an
// observer if one is set. The work runs inside OnHostStack, which keeps host frames off an active
// guest stack. The machine is not owned and must outlive its installation.
HostMachine* g_machine = nullptr;
// A function-local static is built on first use, so installing an observer does not depend on the
// initialization order of other globals.
DebugTextObserver& Observer() {
  static DebugTextObserver observer;
  return observer;
}

HostMachine& Machine() {
  if (g_machine == nullptr) {
    std::fprintf(stderr, "peim: CPU seam used with no simulated machine installed\n");
    std::abort();
  }
  return *g_machine;
}

}  // namespace

void InstallHostMachine(HostMachine* Machine) { g_machine = Machine; }
HostMachine* InstalledHostMachine() { return g_machine; }
void InstallDebugTextObserver(DebugTextObserver Observer_) { Observer() = std::move(Observer_); }

}  // namespace peim::host

void ReadIdtr(UINT8 Image[kIdtrImageSize]) {
  peim::host::OnHostStack([&] {
    uint64_t Base = 0;
    uint16_t Limit = 0;
    peim::host::Machine().ReadIdtr(Base, Limit);
    std::memcpy(Image + kIdtrLimitOffset, &Limit, sizeof(Limit));
    // The base starts at offset 2, which is unaligned for 64 bits, hence the byte copy.
    std::memcpy(Image + kIdtrBaseOffset, &Base, sizeof(Base));
  });
}

UINT64 ReadMsr(UINT32 Index) {
  return peim::host::OnHostStack([&] { return peim::host::Machine().ReadMsr(Index); });
}
UINT8 ReadIoPort8(UINT16 Port) {
  return peim::host::OnHostStack([&] { return peim::host::Machine().In8(Port); });
}
void WriteIoPort8(UINT16 Port, UINT8 Value) {
  peim::host::OnHostStack([&] { peim::host::Machine().Out8(Port, Value); });
}

void HostObserveDebugText(UINTN Level, const CHAR8* Text, UINTN Length) {
  peim::host::OnHostStack([&] {
    auto& Observer = peim::host::Observer();
    // Calling an empty std::function would throw, so text without an observer is dropped.
    if (Observer) Observer(Level, std::string_view(Text, Length));
  });
}
