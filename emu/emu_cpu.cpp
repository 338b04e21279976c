/*
 * Runs functions of the image inside Unicorn and turns whatever goes wrong into a single CpuFault.
 * Memory, code range, traps and guards are registered first; Call then builds a stack frame,
 * starts the emulator and checks how the function came back. During the run Unicorn calls the
 * static On* hooks, which recover the EmuCpu from their user pointer, consult the devices and
 * either let execution go on or call Fault. The first fault is kept and stops the emulator, and
 * Call answers nullopt when it finds one.
 */
#include "emu_cpu.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>

#include "sim/sim_text.h"

namespace peim::emu {
namespace {

using sim::StringPrintf;

// Indexed by the numeric value of Register, so the order must follow that enumeration. The
// assertion below compares only the counts and would not notice two swapped entries.
constexpr int kUcRegisters[] = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI, UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15, UC_X86_REG_RIP, UC_X86_REG_EFLAGS,
    UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_FS,  UC_X86_REG_GS,
};
static_assert(sizeof(kUcRegisters) / sizeof(kUcRegisters[0]) == kRegisterCount, "one Unicorn register per Register");

constexpr const char* kRegisterNames[] = {"RAX", "RBX",    "RCX", "RDX", "RSI", "RDI", "RBP", "RSP",
                                          "R8",  "R9",     "R10", "R11", "R12", "R13", "R14", "R15",
                                          "RIP", "RFLAGS", "CS",  "SS",  "DS",  "ES",  "FS",  "GS"};
static_assert(sizeof(kRegisterNames) / sizeof(kRegisterNames[0]) == kRegisterCount, "one name per Register");

// The Microsoft x64 order of integer arguments, used both to pass them in Call and to fetch them
// in Argument.
constexpr Register kArgumentRegisters[kRegisterArguments] = {Register::Rcx, Register::Rdx, Register::R8, Register::R9};

// RDMSR: 0F 32.
constexpr uint8_t kRdmsrOpcode[] = {0x0F, 0x32};
constexpr uint32_t kRdmsrLength = sizeof(kRdmsrOpcode);
constexpr unsigned kHighHalfShift = 32;
constexpr uint64_t kLowHalfMask = 0xFFFFFFFFu;

// Value of callee-saved register Index before a call: easy to spot, unlikely
// to be produced by the module.
constexpr uint64_t kCalleeSavedSentinel = 0x5AFE5AFE00000000ULL;

// Each access bit is translated on its own, so combinations carry over; no bits at all gives a
// mapping that faults on every kind of access.
uint32_t UcAccess(uint32_t Access) {
  uint32_t Prot = UC_PROT_NONE;
  if ((Access & kGuestRead) != 0) Prot |= UC_PROT_READ;
  if ((Access & kGuestWrite) != 0) Prot |= UC_PROT_WRITE;
  if ((Access & kGuestExecute) != 0) Prot |= UC_PROT_EXEC;
  return Prot;
}

// Kind becomes the fault's short identifier and Verb opens its message; OnInvalidMemory looks both
// up by Type.
struct MemoryEvent {
  uc_mem_type Type;
  const char* Kind;
  const char* Verb;
};

constexpr MemoryEvent kMemoryEvents[] = {
    {UC_MEM_READ_UNMAPPED, "unmapped-read", "read from unmapped memory"},
    {UC_MEM_WRITE_UNMAPPED, "unmapped-write", "write to unmapped memory"},
    {UC_MEM_FETCH_UNMAPPED, "unmapped-fetch", "instruction fetch from unmapped memory"},
    {UC_MEM_WRITE_PROT, "write-protected", "write to read-only memory"},
    {UC_MEM_READ_PROT, "read-protected", "read from unreadable memory"},
    {UC_MEM_FETCH_PROT, "fetch-protected", "instruction fetch from non-executable memory"},
};

}  // namespace

// The hooks keep this as their user pointer, so the object must stay at its address while the
// engine is open. A range of 1 to 0, begin above end, is Unicorn's way of asking for every
// address.
EmuCpu::EmuCpu(CpuDevices& Devices) : devices_(Devices) {
  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "uc_open");
  uc_hook Hook;
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnIn), this, 1, 0, UC_X86_INS_IN), "IN hook");
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnOut), this, 1, 0, UC_X86_INS_OUT), "OUT hook");
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&OnInvalidMemory), this, 1, 0),
        "memory fault hook");
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0), "interrupt hook");
}

EmuCpu::~EmuCpu() {
  if (uc_ != nullptr) uc_close(uc_);
}

// For failures of the emulator's own setup, which end the process. Misbehaviour of the module goes
// through Fault instead and leaves the process running.
void EmuCpu::Check(int Error, const char* What) const {
  if (Error == UC_ERR_OK) return;
  std::fprintf(stderr, "peim emu: %s failed: %s\n", What, uc_strerror(static_cast<uc_err>(Error)));
  std::abort();
}

// Guest and host share one address, so a pointer means the same thing on both sides without
// translation. Unicorn works directly on Host and does not copy it: the buffer must outlive the
// mapping, and its address and size must be multiples of the 4 KiB page, or Check aborts.
void EmuCpu::MapIdentity(std::string Name, uint8_t* Host, size_t Size, uint32_t Access) {
  const uint64_t Base = reinterpret_cast<uintptr_t>(Host);
  Check(uc_mem_map_ptr(uc_, Base, Size, UcAccess(Access), Host), "uc_mem_map_ptr");
  regions_.push_back({std::move(Name), Base, Size, Access, Host});
}

const GuestRegion* EmuCpu::FindRegion(uint64_t Address, size_t Length) const {
  for (const auto& Region : regions_) {
    if (Region.Contains(Address, Length)) return &Region;
  }
  return nullptr;
}

void EmuCpu::SetIdtr(uint64_t Base, uint16_t Limit) {
  // The selector and flags fields of uc_x86_mmr have no meaning for IDTR and stay 0.
  uc_x86_mmr Idtr{0, Base, Limit, 0};
  Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &Idtr), "IDTR write");
}

void EmuCpu::SetCodeRange(uint64_t Base, size_t Size, std::function<bool(uint64_t)> IsCode) {
  is_code_ = std::move(IsCode);
  code_base_ = Base;
  // One flag per byte of the image. Call does not clear them, so coverage adds up over successive
  // calls until the range is set again.
  executed_.assign(Size, false);
  uc_hook Hook;
  // Unicorn's end address is inclusive, hence the -1.
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), this, Base, Base + Size - 1),
        "code hook");
}

void EmuCpu::SetTrapRange(uint64_t Base, size_t Size) {
  trap_base_ = Base;
  trap_size_ = Size;
  uc_hook Hook;
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnTrap), this, Base, Base + Size - 1),
        "trap hook");
}

void EmuCpu::Watch(uint64_t Address, std::function<void()> Probe) {
  probes_.push_back(std::move(Probe));
  uc_hook Hook;
  // The hook holds a pointer to the stored probe, so elements of probes_ must not move when later
  // ones are added. Begin and end are the same address, so the probe runs only when that one
  // instruction is reached.
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnWatch), &probes_.back(), Address, Address),
        "watch hook");
}

void EmuCpu::OnWatch(uc_struct* Uc, uint64_t Address, uint32_t Size, void* User) {
  (void)Uc;
  (void)Address;
  (void)Size;
  (*static_cast<std::function<void()>*>(User))();
}

void EmuCpu::GuardWrites(uint64_t Base, size_t Size, std::string What) {
  // With Size 0 the inclusive end would lie below Base, which Unicorn reads as a hook on all
  // addresses.
  if (Size == 0) return;
  guards_.push_back({Base, Size, std::move(What)});
  uc_hook Hook;
  Check(
      uc_hook_add(uc_, &Hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnGuardedWrite), this, Base, Base + Size - 1),
      "write guard hook");
}

uint64_t EmuCpu::Read(Register Reg) const {
  // Some registers, the segment selectors among them, are narrower than 64 bits; starting from
  // zero keeps the unread upper bits defined.
  uint64_t Value = 0;
  uc_reg_read(uc_, kUcRegisters[static_cast<size_t>(Reg)], &Value);
  return Value;
}

void EmuCpu::Write(Register Reg, uint64_t Value) { uc_reg_write(uc_, kUcRegisters[static_cast<size_t>(Reg)], &Value); }

bool EmuCpu::ReadMemory(uint64_t Address, void* Out, size_t Size) const {
  return uc_mem_read(uc_, Address, Out, Size) == UC_ERR_OK;
}

std::string EmuCpu::Where() const { return "instruction at " + devices_.Describe(last_instruction_); }

bool EmuCpu::WriteMemory(uint64_t Address, const void* In, size_t Size) {
  return uc_mem_write(uc_, Address, In, Size) == UC_ERR_OK;
}

// Only the first fault is recorded, since later ones tend to follow from it; they merely stop the
// emulator again. The debugger sees the fault before the stop is requested, so registers and
// memory still show the faulting state. After a kill it is not called.
void EmuCpu::Fault(std::string Kind, std::string Detail) {
  if (!fault_) {
    fault_ = CpuFault{std::move(Kind), std::move(Detail), last_instruction_};
    if (debugger_ != nullptr && !killed_) debugger_->Faulted(*this, *fault_);
  }
  uc_emu_stop(uc_);
}

// Unlike a fault, which the next Call clears, killed_ stays set and makes later calls fail at
// once. A fault already recorded is kept as the cause.
void EmuCpu::Kill(std::string Detail) {
  killed_ = std::move(Detail);
  if (!fault_) fault_ = CpuFault{"killed", *killed_, last_instruction_};
  uc_emu_stop(uc_);
}

// Records no fault itself; Call still judges the run by where RIP ended up and reports a "cpu"
// fault if that is not the return address.
void EmuCpu::Stop() { uc_emu_stop(uc_); }

// Calls Function as a Microsoft x64 caller would and returns its RAX, or nullopt with the fault
// recorded. Only the register arguments are filled from Args; further values are not put on the
// stack. StackTop is the address just above the usable stack, and ReturnAddress is where the
// emulator stops.
std::optional<uint64_t> EmuCpu::Call(uint64_t Function, std::span<const uint64_t> Args, uint64_t StackTop,
                                     uint64_t ReturnAddress) {
  if (running_) {
    // Unicorn cannot start a run from inside one: a service that calls back
    // into the module (a callback notification) is refused.
    Fault("nested-call", "the platform called into the image (" + devices_.Describe(Function) +
                             ") while the image was running; the emulator cannot nest runs; " + Where());
    return std::nullopt;
  }
  // This must come after the nested-call check: a refused inner call leaves its fault in place so
  // that the outer Call finds it when the emulator stops.
  fault_.reset();
  if (killed_) {
    fault_ = CpuFault{"killed", *killed_, Function};
    return std::nullopt;
  }
  // The frame a CALL leaves behind: return address at RSP, shadow area above it. With a 32-byte
  // area, an 8-byte return address and StackTop 0x8000, EntryRsp is 0x7FD8, which is 8 past a
  // multiple of 16 as the convention wants on entry.
  const uint64_t EntryRsp = StackTop - kShadowAreaSize - kReturnAddressSize;
  if (!FindRegion(EntryRsp, kReturnAddressSize + kShadowAreaSize) ||
      uc_mem_write(uc_, EntryRsp, &ReturnAddress, sizeof(ReturnAddress)) != UC_ERR_OK) {
    fault_ =
        CpuFault{"stack", StringPrintf("no stack mapped below 0x%llX", static_cast<unsigned long long>(StackTop)), 0};
    return std::nullopt;
  }
  for (size_t Index = 0; Index < kRegisterArguments; ++Index) {
    // Unused argument registers are zeroed, so values left from an earlier call cannot influence
    // this one.
    Write(kArgumentRegisters[Index], Index < Args.size() ? Args[Index] : 0);
  }
  for (size_t Index = 0; Index < std::size(kCalleeSaved); ++Index) {
    // Index in the low bits makes each value distinct, the third register getting
    // 0x5AFE5AFE00000002, so that two registers restored in each other's place are noticed too.
    Write(kCalleeSaved[Index], kCalleeSavedSentinel | Index);
  }
  Write(Register::Rsp, EntryRsp);
  Write(Register::Rax, 0);
  // Stack depth is measured afresh for each call. The instruction counter runs on, and its
  // starting value is remembered so the limit applies per call.
  lowest_rsp_ = EntryRsp;
  deepest_instruction_ = Function;
  last_instruction_ = Function;
  run_start_instructions_ = instructions_;
  running_ = true;
  // Emulation ends when RIP reaches ReturnAddress. The two zeros mean no timeout and no
  // instruction count; runaway code is stopped by the limit in OnCode.
  const uc_err Error = uc_emu_start(uc_, Function, ReturnAddress, 0, 0);
  running_ = false;
  // Tested before the error code, because a run stopped by a hook can come back as UC_ERR_OK with
  // RIP somewhere in the middle of the function.
  if (fault_) return std::nullopt;
  const uint64_t Rip = Read(Register::Rip);
  if (Error != UC_ERR_OK || Rip != ReturnAddress) {
    Fault("cpu", StringPrintf("emulation stopped (%s) at %s, %s", uc_strerror(Error), devices_.Describe(Rip).c_str(),
                              Where().c_str()));
    return std::nullopt;
  }
  for (size_t Index = 0; Index < std::size(kCalleeSaved); ++Index) {
    const Register Reg = kCalleeSaved[Index];
    if (Read(Reg) != (kCalleeSavedSentinel | Index)) {
      Fault("abi", StringPrintf("%s returned without restoring the callee-saved register %s",
                                devices_.Describe(Function).c_str(), kRegisterNames[static_cast<size_t>(Reg)]));
      return std::nullopt;
    }
  }
  // RET pops only the return address and the shadow area stays for the caller, so an entry at
  // 0x7FD8 must end at 0x7FE0. The message casts the difference to signed, so a stack pointer left
  // too low prints as negative.
  if (Read(Register::Rsp) != EntryRsp + kReturnAddressSize) {
    Fault("abi",
          StringPrintf("%s returned with the stack pointer moved by %lld bytes", devices_.Describe(Function).c_str(),
                       static_cast<long long>(Read(Register::Rsp) - (EntryRsp + kReturnAddressSize))));
    return std::nullopt;
  }
  return Read(Register::Rax);
}

// Index counts from 0. Meaningful only while a trap is being served and before Return, when RSP
// still points at the return address. On an unreadable slot it records a fault and yields 0, so
// the caller still gets a value.
uint64_t EmuCpu::Argument(size_t Index) {
  if (Index < kRegisterArguments) return Read(kArgumentRegisters[Index]);
  // Stack arguments lie above the return address and the shadow area, which is reserved even
  // though the first four travel in registers. With 8 and 32 bytes for those, Index 4 is at RSP +
  // 40 and Index 5 at RSP + 48.
  const uint64_t Slot =
      Read(Register::Rsp) + kReturnAddressSize + kShadowAreaSize + (Index - kRegisterArguments) * sizeof(uint64_t);
  uint64_t Value = 0;
  if (!ReadMemory(Slot, &Value, sizeof(Value))) {
    Fault("stack", StringPrintf("argument %zu of a trapped call lies outside memory (0x%llX)", Index + 1,
                                static_cast<unsigned long long>(Slot)));
  }
  return Value;
}

// Does the work of a RET by hand: sets the result, pops the return address and moves RIP there, so
// the stub's own instruction is not what brings control back. If the slot cannot be read, the
// registers are left as they were.
void EmuCpu::Return(uint64_t Rax) {
  const uint64_t Rsp = Read(Register::Rsp);
  uint64_t ReturnAddress = 0;
  if (!ReadMemory(Rsp, &ReturnAddress, sizeof(ReturnAddress))) {
    Fault("stack", StringPrintf("no return address at RSP 0x%llX", static_cast<unsigned long long>(Rsp)));
    return;
  }
  Write(Register::Rax, Rax);
  Write(Register::Rsp, Rsp + kReturnAddressSize);
  Write(Register::Rip, ReturnAddress);
}

void EmuCpu::ServeRdmsr(uint64_t Address) {
  // RDMSR takes its index from ECX, so the upper half of RCX is dropped.
  const auto Index = static_cast<uint32_t>(Read(Register::Rcx));
  const std::optional<uint64_t> Value = devices_.ReadMsr(Index);
  if (!Value) {
    Fault("msr-gp", StringPrintf("RDMSR 0x%X raised #GP (no such MSR), %s", Index, Where().c_str()));
    return;
  }
  // The result is split over EDX:EAX: 0x1122334455667788 gives RAX 0x55667788 and RDX 0x11223344.
  // Moving RIP past the two opcode bytes keeps Unicorn from then running its own RDMSR over these
  // values.
  Write(Register::Rax, *Value & kLowHalfMask);
  Write(Register::Rdx, *Value >> kHighHalfShift);
  Write(Register::Rip, Address + kRdmsrLength);
}

// Decoding at every step would be slow, so the answer for an address is computed once and cached,
// including the answer that nothing is wrong. This assumes that code does not change after it has
// first run.
const std::optional<std::string>& EmuCpu::Verdict(uint64_t Address) {
  auto Found = verdicts_.find(Address);
  if (Found != verdicts_.end()) return Found->second;
  uint8_t Bytes[kMaxInstructionLength] = {};
  // An instruction near the end of mapped memory may have fewer than 15 bytes behind it, so the
  // read shrinks until it succeeds: with 4 bytes left, 4 are decoded. Bytes that do not decode get
  // no reason here and are left for Unicorn to reject.
  size_t Readable = sizeof(Bytes);
  while (Readable > 0 && !ReadMemory(Address, Bytes, Readable)) --Readable;
  std::optional<std::string> Reason;
  const std::optional<Instruction> Decoded = disassembler_.Decode({Bytes, Readable}, Address);
  if (Decoded && Decoded->Forbidden) Reason = "\"" + Decoded->Text + "\": " + *Decoded->Forbidden;
  return verdicts_.emplace(Address, std::move(Reason)).first->second;
}

void EmuCpu::NoteStackPointer(uint64_t Address) {
  const uint64_t Rsp = Read(Register::Rsp);
  // The strict comparison credits the first instruction seen at a new depth, not later ones at the
  // same depth. Hooks run before their instruction, so the effect of a push is seen at the next
  // one.
  if (Rsp < lowest_rsp_) {
    lowest_rsp_ = Rsp;
    deepest_instruction_ = Address;
  }
}

// Runs before each instruction of the code range. The address is stored first because Fault and
// Where both read last_instruction_; then come the debugger, coverage, the limit, the section
// check and the verdict, each ending the hook if it faults.
void EmuCpu::OnCode(uc_struct* Uc, uint64_t Address, uint32_t Size, void* User) {
  (void)Uc;
  auto& Cpu = *static_cast<EmuCpu*>(User);
  ++Cpu.instructions_;
  Cpu.last_instruction_ = Address;
  Cpu.NoteStackPointer(Address);
  if (Cpu.debugger_ != nullptr) {
    Cpu.debugger_->BeforeInstruction(Cpu, Address);
    if (Cpu.fault_) return;  // killed there
  }
  // One unsigned comparison covers both ends, as an address below the base wraps to a huge offset.
  // The flag is set before the checks that follow, so an instruction refused by them is still
  // marked as reached.
  if (Address - Cpu.code_base_ < Cpu.executed_.size()) Cpu.executed_[Address - Cpu.code_base_] = true;
  // A limit of N lets N instructions through and faults on number N + 1.
  if (Cpu.instructions_ - Cpu.run_start_instructions_ > Cpu.instruction_limit_) {
    Cpu.Fault("instruction-limit",
              StringPrintf("more than %llu instructions in one call, %s",
                           static_cast<unsigned long long>(Cpu.instruction_limit_), Cpu.Where().c_str()));
    return;
  }
  // An empty is_code_ switches this check off.
  if (Cpu.is_code_ && !Cpu.is_code_(Address)) {
    Cpu.Fault("execute-data", "execution outside the image's code sections, " + Cpu.Where());
    return;
  }
  if (const std::optional<std::string>& Reason = Cpu.Verdict(Address)) {
    Cpu.Fault("forbidden-instruction", "the module may not execute " + *Reason + ", " + Cpu.Where());
    return;
  }
  // The length from Unicorn is a cheap filter: guest memory is read only for two-byte
  // instructions, and only then compared with the opcode.
  if (Size != kRdmsrLength) return;
  uint8_t Bytes[kRdmsrLength] = {};
  if (Cpu.ReadMemory(Address, Bytes, sizeof(Bytes)) && Bytes[0] == kRdmsrOpcode[0] && Bytes[1] == kRdmsrOpcode[1]) {
    Cpu.ServeRdmsr(Address);
  }
}

void EmuCpu::OnTrap(uc_struct* Uc, uint64_t Address, uint32_t Size, void* User) {
  (void)Uc;
  (void)Size;
  // last_instruction_ is not updated here, so a fault raised while the trap is served names the
  // module instruction that led to it and not the stub.
  auto& Cpu = *static_cast<EmuCpu*>(User);
  // The call that reached the trap pushed its return address: that slot is
  // part of the image's stack use, charged to the call instruction.
  Cpu.NoteStackPointer(Cpu.last_instruction_);
  Cpu.devices_.Trap(Address);
}

uint32_t EmuCpu::OnIn(uc_struct* Uc, uint32_t Port, int Size, void* User) {
  (void)Uc;
  auto& Cpu = *static_cast<EmuCpu*>(User);
  if (Size != 1) {
    // The 0 handed back after a fault is only a placeholder: the emulator has been told to stop
    // and Call will discard the run.
    Cpu.Fault("port-width", StringPrintf("IN of %d bytes from port 0x%X (only byte ports exist), %s", Size, Port,
                                         Cpu.Where().c_str()));
    return 0;
  }
  if (!Cpu.PortAllowed("IN from", Port)) return 0;
  return Cpu.devices_.In8(static_cast<uint16_t>(Port));
}

void EmuCpu::OnOut(uc_struct* Uc, uint32_t Port, int Size, uint32_t Value, void* User) {
  (void)Uc;
  auto& Cpu = *static_cast<EmuCpu*>(User);
  if (Size != 1) {
    Cpu.Fault("port-width", StringPrintf("OUT of %d bytes to port 0x%X (only byte ports exist), %s", Size, Port,
                                         Cpu.Where().c_str()));
    return;
  }
  if (!Cpu.PortAllowed("OUT to", Port)) return;
  Cpu.devices_.Out8(static_cast<uint16_t>(Port), static_cast<uint8_t>(Value));
}

// Shared by OnIn and OnOut so that both apply the same range, inclusive at both ends. A port
// outside it is faulted here, and the caller must then leave the device untouched.
bool EmuCpu::PortAllowed(const char* Direction, uint32_t Port) {
  if (Port >= kFirstModulePort && Port <= kLastModulePort) return true;
  Fault("port", StringPrintf("%s port 0x%X: the module's only ports are 0x%X-0x%X (RTC and CMOS), %s", Direction, Port,
                             kFirstModulePort, kLastModulePort, Where().c_str()));
  return false;
}

bool EmuCpu::OnInvalidMemory(uc_struct* Uc, int Type, uint64_t Address, int Size, int64_t Value, void* User) {
  (void)Uc;
  (void)Value;
  auto& Cpu = *static_cast<EmuCpu*>(User);
  const MemoryEvent* Event = nullptr;
  for (const auto& Candidate : kMemoryEvents) {
    if (Candidate.Type == Type) Event = &Candidate;
  }
  // Types missing from the table still produce a fault, under the general kind "memory".
  const char* Kind = Event != nullptr ? Event->Kind : "memory";
  const char* Verb = Event != nullptr ? Event->Verb : "invalid memory access";
  Cpu.Fault(Kind, StringPrintf("%s: %d bytes at %s, %s", Verb, Size, Cpu.devices_.Describe(Address).c_str(),
                               Cpu.Where().c_str()));
  // False tells Unicorn that the access was not repaired, so it must not be retried.
  return false;
}

void EmuCpu::OnGuardedWrite(uc_struct* Uc, int Type, uint64_t Address, int Size, int64_t Value, void* User) {
  (void)Uc;
  (void)Type;
  (void)Value;
  auto& Cpu = *static_cast<EmuCpu*>(User);
  for (const auto& Guard : Cpu.guards_) {
    // The hook is not told which guard it belongs to, so the guards are searched for one that
    // overlaps the write. For a guard over [0x1000, 0x1010), 8 bytes at 0x100C overlap it and 8
    // bytes at 0x1010 do not.
    if (Address + static_cast<uint64_t>(Size) > Guard.Base && Address < Guard.Base + Guard.Size) {
      Cpu.Fault("write-guard",
                StringPrintf("write of %d bytes at %s (%s), %s", Size, Cpu.devices_.Describe(Address).c_str(),
                             Guard.What.c_str(), Cpu.Where().c_str()));
      return;
    }
  }
}

// Interrupts and exceptions reported by Unicorn end the run instead of being dispatched to a
// handler. Number is the vector, so an INT3 shows up as 3.
void EmuCpu::OnInterrupt(uc_struct* Uc, uint32_t Number, void* User) {
  (void)Uc;
  auto& Cpu = *static_cast<EmuCpu*>(User);
  Cpu.Fault("exception", StringPrintf("processor exception or interrupt %u, %s", Number, Cpu.Where().c_str()));
}

}  // namespace peim::emu
