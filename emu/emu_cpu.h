// An emulated x86-64 processor in long mode (Unicorn) for running the module's
// PE32+ image: host memory mapped at identical guest addresses, the IDT
// register, IN/OUT and RDMSR served by the platform, calls into host code
// through trap addresses, and every stray access stopped as a fault that names
// the instruction that made it.
#ifndef PEIM_EMU_EMU_CPU_H_
#define PEIM_EMU_EMU_CPU_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "disassembler.h"

struct uc_struct;

namespace peim::emu {

// In gdb's amd64 order, up to the segment registers.
enum class Register : uint8_t {
  Rax,
  Rbx,
  Rcx,
  Rdx,
  Rsi,
  Rdi,
  Rbp,
  Rsp,
  R8,
  R9,
  R10,
  R11,
  R12,
  R13,
  R14,
  R15,
  Rip,
  Rflags,
  Cs,
  Ss,
  Ds,
  Es,
  Fs,
  Gs
};
constexpr size_t kRegisterCount = static_cast<size_t>(Register::Gs) + 1;

// Access rights of a guest region (bit set).
constexpr uint32_t kGuestRead = 1;
constexpr uint32_t kGuestWrite = 2;
constexpr uint32_t kGuestExecute = 4;

struct GuestRegion {
  std::string Name;
  uint64_t Base = 0;
  size_t Size = 0;
  uint32_t Access = 0;
  uint8_t* Host = nullptr;  // the same bytes, host side
  bool Contains(uint64_t Address, size_t Length) const {
    return Address >= Base && Length <= Size && Address - Base <= Size - Length;
  }
};

// Why a run stopped early. Kind is a short tag ("write-protected",
// "unmapped-read", "msr-gp", ...), Detail one readable line.
struct CpuFault {
  std::string Kind;
  std::string Detail;
  uint64_t InstructionAddress = 0;
};

// What the processor asks of the machine around it.
class CpuDevices {
 public:
  virtual ~CpuDevices() = default;
  virtual uint8_t In8(uint16_t Port) = 0;
  virtual void Out8(uint16_t Port, uint8_t Value) = 0;
  // RDMSR; nullopt raises #GP, which stops the run.
  virtual std::optional<uint64_t> ReadMsr(uint32_t Index) = 0;
  // Execution reached Address in the trap range: serve it (Return or Fault).
  virtual void Trap(uint64_t Address) = 0;
  // Address as text for fault messages, e.g. "0x7f.. (peim.efi+0x1a2)".
  virtual std::string Describe(uint64_t Address) const = 0;
};

class EmuCpu;

// A debugger attached to the processor (a GDB server): it sees every
// instruction of the code range before it runs and every fault, and may stop
// there for as long as it likes (the run waits), change registers and memory,
// or end the emulation (EmuCpu::Kill).
class CpuDebugger {
 public:
  virtual ~CpuDebugger() = default;
  virtual void BeforeInstruction(EmuCpu& Cpu, uint64_t Address) = 0;
  // The first fault of a run, at Fault.InstructionAddress, before the run stops.
  virtual void Faulted(EmuCpu& Cpu, const CpuFault& Fault) = 0;
};

// The only ports a PEI module may touch: the RTC index/data pair and the
// extended CMOS bank's index/data pair.
constexpr uint16_t kFirstModulePort = 0x70;
constexpr uint16_t kLastModulePort = 0x73;

// The Microsoft x64 convention: argument Index (0-based) of the call being
// trapped is in RCX, RDX, R8, R9, then on the stack above the return address
// and the 32-byte shadow area.
constexpr size_t kRegisterArguments = 4;
constexpr size_t kShadowAreaSize = 32;
constexpr size_t kReturnAddressSize = 8;

// Callee-saved registers of the Microsoft x64 convention (besides RSP).
inline constexpr Register kCalleeSaved[] = {Register::Rbx, Register::Rbp, Register::Rsi, Register::Rdi,
                                            Register::R12, Register::R13, Register::R14, Register::R15};

class EmuCpu {
 public:
  explicit EmuCpu(CpuDevices& Devices);
  ~EmuCpu();
  EmuCpu(const EmuCpu&) = delete;
  EmuCpu& operator=(const EmuCpu&) = delete;

  // Maps Size bytes (whole pages) of host memory at Host at the same guest
  // address with the given access.
  void MapIdentity(std::string Name, uint8_t* Host, size_t Size, uint32_t Access);
  // The region holding all of [Address, Address + Length), or null.
  const GuestRegion* FindRegion(uint64_t Address, size_t Length) const;
  const std::vector<GuestRegion>& Regions() const { return regions_; }

  void SetIdtr(uint64_t Base, uint16_t Limit);
  // The image's code: every instruction there is counted and recorded, must
  // lie in a code section (IsCode) and be one a PEI module may execute (no
  // cli, sti, hlt, wrmsr, lidt, lgdt, moves to control or debug registers,
  // x87 or SSE), and RDMSR (0F 32) is served from the devices.
  void SetCodeRange(uint64_t Base, size_t Size, std::function<bool(uint64_t)> IsCode);
  // Reaching any address of this range calls CpuDevices::Trap.
  void SetTrapRange(uint64_t Base, size_t Size);
  // A write into this range (inside a writable mapping) stops the run.
  void GuardWrites(uint64_t Base, size_t Size, std::string What);
  void SetInstructionLimit(uint64_t Limit) { instruction_limit_ = Limit; }
  // Null detaches it.
  void AttachDebugger(CpuDebugger* Debugger) { debugger_ = Debugger; }
  // Ends the emulation for good: the run stops with a "killed" fault, and
  // every later Call stops with it before its first instruction.
  void Kill(std::string Detail);
  // Runs Probe each time execution reaches Address, before the instruction
  // there; a probe reads registers and memory and changes nothing.
  void Watch(uint64_t Address, std::function<void()> Probe);

  // Calls Function with the Microsoft x64 convention: Args (at most four) in
  // RCX, RDX, R8, R9; the stack pointer StackTop - 40 holding ReturnAddress,
  // the 32-byte shadow area above it. The run ends when execution reaches
  // ReturnAddress (RAX returned) or at the first fault (nullopt; LastFault).
  // On return it checks the callee-saved registers and the stack pointer.
  std::optional<uint64_t> Call(uint64_t Function, std::span<const uint64_t> Args, uint64_t StackTop,
                               uint64_t ReturnAddress);
  bool Running() const { return running_; }

  // ---- inside CpuDevices::Trap ----
  uint64_t Argument(size_t Index);
  // Sets RAX, pops the return address into RIP: the trapped call returns.
  void Return(uint64_t Rax);
  // Records the first fault of the run and stops it.
  void Fault(std::string Kind, std::string Detail);
  // Ends the run normally (the return address was reached).
  void Stop();

  const std::optional<CpuFault>& LastFault() const { return fault_; }
  // "instruction at ADDRESS": the last instruction of the code range that ran
  // (in a trap, the call that reached it).
  std::string Where() const;
  // Offsets into the code range of every instruction executed so far (across
  // calls), one flag per byte.
  const std::vector<bool>& Executed() const { return executed_; }
  // The lowest RSP seen at an instruction of the code range, or at a trap the
  // image called (its return address pushed), during the last Call.
  uint64_t LowestStackPointer() const { return lowest_rsp_; }
  // The instruction that ran with that RSP (first seen).
  uint64_t DeepestInstruction() const { return deepest_instruction_; }
  uint64_t Instructions() const { return instructions_; }
  uint64_t Read(Register Reg) const;
  void Write(Register Reg, uint64_t Value);
  bool ReadMemory(uint64_t Address, void* Out, size_t Size) const;
  bool WriteMemory(uint64_t Address, const void* In, size_t Size);

 private:
  struct WriteGuard {
    uint64_t Base;
    size_t Size;
    std::string What;
  };

  static void OnCode(uc_struct* Uc, uint64_t Address, uint32_t Size, void* User);
  static void OnTrap(uc_struct* Uc, uint64_t Address, uint32_t Size, void* User);
  static void OnWatch(uc_struct* Uc, uint64_t Address, uint32_t Size, void* User);
  static uint32_t OnIn(uc_struct* Uc, uint32_t Port, int Size, void* User);
  static void OnOut(uc_struct* Uc, uint32_t Port, int Size, uint32_t Value, void* User);
  static bool OnInvalidMemory(uc_struct* Uc, int Type, uint64_t Address, int Size, int64_t Value, void* User);
  static void OnGuardedWrite(uc_struct* Uc, int Type, uint64_t Address, int Size, int64_t Value, void* User);
  static void OnInterrupt(uc_struct* Uc, uint32_t Number, void* User);
  void ServeRdmsr(uint64_t Address);
  // The reason why the instruction at Address must not run, or nullopt;
  // decoded once per address.
  const std::optional<std::string>& Verdict(uint64_t Address);
  bool PortAllowed(const char* Direction, uint32_t Port);
  void NoteStackPointer(uint64_t Address);
  void Check(int Error, const char* What) const;

  CpuDevices& devices_;
  uc_struct* uc_ = nullptr;
  std::vector<GuestRegion> regions_;
  std::vector<WriteGuard> guards_;
  std::deque<std::function<void()>> probes_;  // stable addresses: the hooks point at them
  std::function<bool(uint64_t)> is_code_;
  Disassembler disassembler_;
  std::unordered_map<uint64_t, std::optional<std::string>> verdicts_;
  uint64_t code_base_ = 0;
  std::vector<bool> executed_;
  uint64_t trap_base_ = 0;
  size_t trap_size_ = 0;
  uint64_t instructions_ = 0;
  uint64_t run_start_instructions_ = 0;
  uint64_t instruction_limit_ = 50'000'000;
  uint64_t last_instruction_ = 0;
  uint64_t lowest_rsp_ = 0;
  uint64_t deepest_instruction_ = 0;
  bool running_ = false;
  std::optional<CpuFault> fault_;
  CpuDebugger* debugger_ = nullptr;
  std::optional<std::string> killed_;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_EMU_CPU_H_
