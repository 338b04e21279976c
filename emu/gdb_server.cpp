/*
 * Serves one gdb client over TCP from inside the hooks that run around emulated instructions.
 * BeforeInstruction and Faulted decide whether the run stops; both then enter ServeStop, which
 * holds up the emulation while it reads events, lets the session answer them and sends the
 * replies, until the client resumes, detaches, kills or is lost. Target turns the session's
 * register and memory requests into accesses to the CPU. Attach has to come before a stop can be
 * served, and the client is accepted only at the first BeforeInstruction. Once active_ is false
 * the hooks return at once.
 */
#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/sim_text.h"

namespace peim::emu {
namespace {

using sim::StringPrintf;

// While the image runs, the socket is looked at for a Ctrl-C once every so
// many instructions.
constexpr uint32_t kInterruptPollInterval = 1u << 16;

struct FaultSignalEntry {
  std::string_view Kind;
  GdbSignal Signal;
};

// Page faults (a stray access, a write into guarded memory, execution outside
// the code) are SIGSEGV, a forbidden instruction SIGILL, a forbidden port
// SIGBUS; every other stop of the platform (an MSR's #GP, an exception, a
// broken calling convention, the instruction limit) SIGABRT.
constexpr FaultSignalEntry kFaultSignals[] = {
    {"unmapped-read", GdbSignal::Segv},
    {"unmapped-write", GdbSignal::Segv},
    {"unmapped-fetch", GdbSignal::Segv},
    {"write-protected", GdbSignal::Segv},
    {"read-protected", GdbSignal::Segv},
    {"fetch-protected", GdbSignal::Segv},
    {"write-guard", GdbSignal::Segv},
    {"execute-data", GdbSignal::Segv},
    {"stack", GdbSignal::Segv},
    {"forbidden-instruction", GdbSignal::Ill},
    {"port", GdbSignal::Bus},
    {"port-width", GdbSignal::Bus},
};

}  // namespace

// A kind that is not in the table falls through to Abrt, so gdb gets a valid signal in any case:
// "port" gives Bus (10), an unlisted kind Abrt (6).
GdbSignal FaultSignal(std::string_view Kind) {
  for (const auto& Entry : kFaultSignals) {
    if (Entry.Kind == Kind) return Entry.Signal;
  }
  return GdbSignal::Abrt;
}

// The stopped machine as the session sees it.
class GdbServer::Target : public GdbTarget {
 public:
  Target(EmuCpu& Cpu, std::vector<DebugRange> Reachable) : cpu_(Cpu), reachable_(std::move(Reachable)) {}
  // While an address is set, RIP reads as that address and cannot be written.
  void StopAt(std::optional<uint64_t> FaultAddress) { fault_address_ = FaultAddress; }

  uint64_t ReadRegister(size_t Number) override {
    if (Number >= kRegisterCount) return 0;
    // At a fault the instruction that made it is where the run stopped.
    if (Number == kGdbRip && fault_address_) return *fault_address_;
    // The cast needs Register to follow gdb's numbering, from 0 for rax.
    return cpu_.Read(static_cast<Register>(Number));
  }
  bool WriteRegister(size_t Number, uint64_t Value) override {
    // General registers, RIP and RFLAGS; not the segments, nor RIP at a fault.
    if (Number > kGdbEflags || (Number == kGdbRip && fault_address_)) return false;
    cpu_.Write(static_cast<Register>(Number), Value);
    return true;
  }
  bool ReadMemory(uint64_t Address, std::span<uint8_t> Out) override {
    return Reachable(Address, Out.size()) && cpu_.ReadMemory(Address, Out.data(), Out.size());
  }
  bool WriteMemory(uint64_t Address, std::span<const uint8_t> Bytes) override {
    return Reachable(Address, Bytes.size()) && cpu_.WriteMemory(Address, Bytes.data(), Bytes.size());
  }

 private:
  // The access must fit into one range; one that spans two adjacent ranges is refused. Comparing
  // differences avoids computing Address + Length, which could wrap. With Base 0x1000 and Size
  // 0x100, 0x10 bytes at 0x10F0 pass (0xF0 <= 0xF0), while 0x11 bytes there fail (0xF0 > 0xEF).
  bool Reachable(uint64_t Address, size_t Length) const {
    for (const auto& Range : reachable_) {
      if (Address >= Range.Base && Length <= Range.Size && Address - Range.Base <= Range.Size - Length) return true;
    }
    return false;
  }
  EmuCpu& cpu_;
  std::vector<DebugRange> reachable_;
  std::optional<uint64_t> fault_address_;
};

// On failure returns nullptr with the reason in Error. Success means only that the port is open;
// the client is awaited later, in Accept.
std::unique_ptr<GdbServer> GdbServer::Listen(uint16_t Port, int TimeoutMilliseconds,
                                             std::function<void(std::string_view)> Note, std::string& Error) {
  const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) {
    Error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int On = 1;
  setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // the loopback address only
  if (bind(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) != 0 || listen(Socket, 1) != 0) {
    // The message is built before close, which may overwrite errno.
    Error = StringPrintf("127.0.0.1:%u: %s", Port, std::strerror(errno));
    close(Socket);
    return nullptr;
  }
  return std::unique_ptr<GdbServer>(new GdbServer(Socket, TimeoutMilliseconds, std::move(Note)));
}

GdbServer::GdbServer(int Listener, int TimeoutMilliseconds, std::function<void(std::string_view)> Note)
    : listener_(Listener), timeout_ms_(TimeoutMilliseconds), note_(std::move(Note)) {}

GdbServer::~GdbServer() {
  if (client_ >= 0) close(client_);
  if (listener_ >= 0) close(listener_);
}

void GdbServer::Attach(EmuCpu& Cpu, std::vector<DebugRange> Reachable) {
  // The session holds a reference to the target, so it goes first and is built last. A new session
  // has no breakpoints, while the connection and started_ carry over. Cpu is held by reference and
  // must live until Release or the next Attach.
  session_.reset();
  target_ = std::make_unique<Target>(Cpu, std::move(Reachable));
  session_ = std::make_unique<GdbSession>(*target_);
  Cpu.AttachDebugger(this);
}

void GdbServer::Release() {
  session_.reset();
  target_.reset();
}

bool GdbServer::Accept() {
  pollfd Wait{listener_, POLLIN, 0};
  const int Ready = poll(&Wait, 1, timeout_ms_);
  if (Ready <= 0) {
    note_(StringPrintf("gdb: no debugger connected within %d s; the boot goes on without one", timeout_ms_ / 1000));
    return false;
  }
  client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener_);  // one client per boot
  // Keeps the destructor from closing the descriptor a second time.
  listener_ = -1;
  if (client_ < 0) {
    note_(std::string("gdb: accept: ") + std::strerror(errno));
    return false;
  }
  const int On = 1;
  // Replies are short and gdb waits for them; Nagle's algorithm could hold them back.
  setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &On, sizeof(On));
  return true;
}

// Ends debugging for good, as nothing sets active_ to true again. An empty Why leaves out the
// note, for callers that write their own or need none.
void GdbServer::Drop(std::string_view Why) {
  if (!Why.empty()) note_("gdb: " + std::string(Why) + "; the boot goes on without the debugger");
  if (client_ >= 0) close(client_);
  client_ = -1;
  active_ = false;
}

void GdbServer::Send(std::string_view Text) {
  if (client_ < 0) return;
  size_t Sent = 0;
  while (Sent < Text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a closed connection
    // an error return instead of a SIGPIPE, which by default would end the emulator.
    const ssize_t Written = send(client_, Text.data() + Sent, Text.size() - Sent, MSG_NOSIGNAL);
    if (Written <= 0) {
      Drop("the debugger's connection failed");
      return;
    }
    Sent += static_cast<size_t>(Written);
  }
}

std::optional<GdbEvent> GdbServer::NextEvent(int TimeoutMilliseconds, bool& Lost) {
  Lost = false;
  for (;;) {
    pollfd Wait{client_, POLLIN, 0};
    const int Ready = poll(&Wait, 1, TimeoutMilliseconds);
    if (Ready == 0) return std::nullopt;
    if (Ready < 0 && errno == EINTR) continue;
    uint8_t Byte = 0;
    const ssize_t Got = Ready < 0 ? -1 : recv(client_, &Byte, 1, 0);
    if (Got <= 0) {
      Lost = true;
      return std::nullopt;
    }
    // Feeding single bytes leaves whatever follows a finished event in the socket for the next
    // call. A packet still incomplete at a timeout can go on later, because reader_ outlives the
    // call.
    if (std::optional<GdbEvent> Event = reader_.Feed(Byte)) return Event;
  }
}

void GdbServer::ServeStop(EmuCpu& Cpu, std::string Reply, std::optional<uint64_t> FaultAddress) {
  (void)Cpu;
  if (!target_ || !session_) return;
  target_->StopAt(FaultAddress);
  session_->SetStop(Reply);
  // The first stop is not announced: a gdb that has just connected asks with "?", which the
  // session answers from SetStop. Later stops are the answer to the pending continue or step.
  if (started_) {
    last_sent_ = FrameGdbPacket(Reply);
    Send(last_sent_);
  }
  started_ = true;
  while (active_ && client_ >= 0) {
    bool Lost = false;
    std::optional<GdbEvent> Event = NextEvent(timeout_ms_, Lost);
    if (!Event) {
      Drop(Lost ? "the debugger left" : StringPrintf("no word from the debugger for %d s", timeout_ms_ / 1000));
      break;
    }
    if (Event->Kind == GdbEventKind::BadChecksum || Event->Kind == GdbEventKind::Overlong) {
      Send(std::string(1, kGdbNack));
      continue;
    }
    if (Event->Kind == GdbEventKind::Nack) {
      Send(last_sent_);
      continue;
    }
    if (Event->Kind != GdbEventKind::Packet) continue;  // acks; an interrupt while stopped
    Send(std::string(1, kGdbAck));
    const GdbOutcome Outcome = session_->Handle(Event->Payload);
    if (Outcome.Reply) {
      last_sent_ = FrameGdbPacket(*Outcome.Reply);
      Send(last_sent_);
    }
    switch (Outcome.Resume) {
      case GdbResume::None:
        continue;
      case GdbResume::Continue:
      case GdbResume::Step:
        stepping_ = Outcome.Resume == GdbResume::Step;
        target_->StopAt(std::nullopt);
        return;
      case GdbResume::Detach:
        Drop("");
        note_("gdb: the debugger detached; the boot goes on");
        return;
      case GdbResume::Kill:
        Drop("");
        note_("gdb: the debugger killed the emulation");
        Cpu.Kill("the debugger killed the emulation");
        return;
    }
  }
  target_->StopAt(std::nullopt);
}

void GdbServer::BeforeInstruction(EmuCpu& Cpu, uint64_t Address) {
  if (!active_) return;
  if (!started_) {
    if (!Accept()) {
      active_ = false;
      return;
    }
    ServeStop(Cpu, GdbSession::StopReply(GdbSignal::Trap), std::nullopt);
    return;
  }
  if (stepping_) {
    // Cleared before serving, because ServeStop sets it again when gdb asks for another step. As
    // this test precedes the breakpoint test, a step that lands on a breakpoint is reported as a
    // plain trap.
    stepping_ = false;
    ServeStop(Cpu, GdbSession::StopReply(GdbSignal::Trap), std::nullopt);
    return;
  }
  if (session_ && session_->HasBreakpoint(Address)) {
    ServeStop(Cpu, GdbSession::StopReply(GdbSignal::Trap, true), std::nullopt);
    return;
  }
  // Polling costs a system call, so it is done once in 65536 instructions; a Ctrl-C waits at most
  // that long.
  if (++poll_countdown_ < kInterruptPollInterval) return;
  poll_countdown_ = 0;
  bool Lost = false;
  // The zero timeout takes what has arrived without waiting. Events other than an interrupt are
  // discarded here.
  while (std::optional<GdbEvent> Event = NextEvent(0, Lost)) {
    if (Event->Kind == GdbEventKind::Interrupt) {
      ServeStop(Cpu, GdbSession::StopReply(GdbSignal::Int), std::nullopt);
      return;
    }
  }
  if (Lost) Drop("the debugger left");
}

void GdbServer::Faulted(EmuCpu& Cpu, const CpuFault& Fault) {
  if (!active_ || !started_) return;
  note_("gdb: " + Fault.Detail);
  ServeStop(Cpu, GdbSession::StopReply(FaultSignal(Fault.Kind)), Fault.InstructionAddress);
}

void GdbServer::Exited(int Status) {
  if (!active_ || client_ < 0) return;
  Send(FrameGdbPacket(GdbSession::ExitReply(Status)));
  // gdb acknowledges and closes; wait for that, bounded.
  bool Lost = false;
  while (NextEvent(timeout_ms_, Lost)) {
  }
  Drop("");
}

}  // namespace peim::emu
