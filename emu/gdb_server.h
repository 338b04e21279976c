// A GDB server in the emulator: gdb connects over TCP on the loopback address
// (never another one) and debugs the image on the emulated CPU through the
// remote serial protocol (gdb_session.h): the run stops before the first
// instruction of the first call into the image, at software breakpoints,
// after single steps, at a Ctrl-C from gdb and at every fault (with a signal
// per kind of fault); the end of the boot is reported as the process exiting.
// Every wait on the socket is bounded: a client that stays silent longer than
// the timeout, or leaves, is dropped and the run goes on undebugged.
#ifndef PEIM_EMU_GDB_SERVER_H_
#define PEIM_EMU_GDB_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu_cpu.h"
#include "gdb_packet.h"
#include "gdb_session.h"

namespace peim::emu {

// gdb's signal for a fault of the given kind (CpuFault::Kind).
GdbSignal FaultSignal(std::string_view Kind);

// A range of guest memory the debugger may read and write.
struct DebugRange {
  uint64_t Base = 0;
  size_t Size = 0;
};

class GdbServer : public CpuDebugger {
 public:
  // Listens on 127.0.0.1:Port. Timeout bounds each wait for the client: to
  // connect, and for its next packet while the run is stopped. Note receives
  // one line for the user each time something happens that gdb does not show.
  static std::unique_ptr<GdbServer> Listen(uint16_t Port, int TimeoutMilliseconds,
                                           std::function<void(std::string_view)> Note, std::string& Error);
  ~GdbServer() override;
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // The machine being debugged from now on, and the memory gdb may reach in it.
  void Attach(EmuCpu& Cpu, std::vector<DebugRange> Reachable);
  void Release();
  // The boot ended with this exit status: told to a waiting gdb, which then
  // leaves.
  void Exited(int Status);

  void BeforeInstruction(EmuCpu& Cpu, uint64_t Address) override;
  void Faulted(EmuCpu& Cpu, const CpuFault& Fault) override;

 private:
  class Target;
  GdbServer(int Listener, int TimeoutMilliseconds, std::function<void(std::string_view)> Note);
  bool Accept();
  // Serves the client while the run is stopped, until it resumes it.
  void ServeStop(EmuCpu& Cpu, std::string Reply, std::optional<uint64_t> FaultAddress);
  // The next event from the client, waiting at most TimeoutMilliseconds
  // (zero: only what has arrived); nullopt on a timeout or a lost client
  // (then Lost is set).
  std::optional<GdbEvent> NextEvent(int TimeoutMilliseconds, bool& Lost);
  void Send(std::string_view Text);
  void Drop(std::string_view Why);

  int listener_ = -1;
  int client_ = -1;
  int timeout_ms_ = 0;
  std::function<void(std::string_view)> note_;
  GdbPacketReader reader_;
  std::unique_ptr<Target> target_;
  std::unique_ptr<GdbSession> session_;
  std::string last_sent_;
  bool started_ = false;  // the first stop was made
  bool active_ = true;    // false once detached, killed or dropped
  bool stepping_ = false;
  uint32_t poll_countdown_ = 0;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_GDB_SERVER_H_
