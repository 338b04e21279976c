// The commands of the GDB remote serial protocol that a stopped x86-64 target
// serves: registers (the amd64 layout of gdb's target description "i386:x86-64"
// with its core and SSE features), memory, software breakpoints, continue,
// step, detach and kill, and the queries gdb makes on connecting. The target
// behind it is an interface, so that the session runs on the emulated CPU and,
// in the fuzz target, on a plain one.
#ifndef PEIM_EMU_GDB_SESSION_H_
#define PEIM_EMU_GDB_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace peim::emu {

// gdb's numbers of the amd64 registers (the order of the target description).
constexpr size_t kGdbRip = 16;
constexpr size_t kGdbEflags = 17;
constexpr size_t kGdbFirstSegment = 18;     // cs, ss, ds, es, fs, gs
constexpr size_t kGdbFirstX87 = 24;         // st0-st7, 10 bytes each
constexpr size_t kGdbFirstX87Control = 32;  // fctrl ... fop
constexpr size_t kGdbFirstXmm = 40;         // xmm0-xmm15
constexpr size_t kGdbMxcsr = 56;
constexpr size_t kGdbRegisters = 57;
// The largest read or write of memory taken in one packet.
constexpr size_t kGdbMaxMemoryAccess = 2048;

// gdb's signal numbers used in stop replies.
enum class GdbSignal : uint8_t { Int = 2, Ill = 4, Trap = 5, Abrt = 6, Bus = 10, Segv = 11 };

// What the stopped target offers the session.
class GdbTarget {
 public:
  virtual ~GdbTarget() = default;
  // Registers 0-23 (general, rip, eflags, segments); the x87 and SSE state,
  // which the module never uses, reads as reset and cannot be written.
  virtual uint64_t ReadRegister(size_t Number) = 0;
  virtual bool WriteRegister(size_t Number, uint64_t Value) = 0;
  // False when any byte lies outside what the debugger may reach.
  virtual bool ReadMemory(uint64_t Address, std::span<uint8_t> Out) = 0;
  virtual bool WriteMemory(uint64_t Address, std::span<const uint8_t> Bytes) = 0;
};

enum class GdbResume : uint8_t { None, Continue, Step, Detach, Kill };

struct GdbOutcome {
  std::optional<std::string> Reply;  // the payload to send, or none (after "k")
  GdbResume Resume = GdbResume::None;
};

class GdbSession {
 public:
  explicit GdbSession(GdbTarget& Target) : target_(Target) {}
  // Serves one packet's payload.
  GdbOutcome Handle(std::string_view Payload);
  // The stop reply "?" repeats: set at every stop.
  void SetStop(std::string Reply) { stop_ = std::move(Reply); }
  bool HasBreakpoint(uint64_t Address) const { return breakpoints_.count(Address) != 0; }
  bool HasBreakpoints() const { return !breakpoints_.empty(); }

  // Stop replies: a signal, a breakpoint hit (swbreak), the process's exit.
  static std::string StopReply(GdbSignal Signal, bool Breakpoint = false);
  static std::string ExitReply(int Status);

 private:
  std::string ReadRegisters();
  std::string ReadOneRegister(std::string_view Arguments);
  std::string WriteRegisters(std::string_view Arguments);
  std::string WriteOneRegister(std::string_view Arguments);
  std::string ReadMemory(std::string_view Arguments);
  std::string WriteMemory(std::string_view Arguments);
  std::string Breakpoint(std::string_view Packet);
  std::string Query(std::string_view Packet);
  GdbOutcome VerbosePacket(std::string_view Packet);
  std::string RegisterBytes(size_t Number);

  GdbTarget& target_;
  std::string stop_ = StopReply(GdbSignal::Trap);
  std::set<uint64_t> breakpoints_;
};

// The target description served as target.xml.
std::string_view GdbTargetDescription();

}  // namespace peim::emu

#endif  // PEIM_EMU_GDB_SESSION_H_
