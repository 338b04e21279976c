/*
 * Turns raw x86-64 bytes into Instruction records by way of a Capstone handle that is opened once
 * and kept for the object's life. Decode handles one instruction: Capstone fills a cs_insn,
 * Describe copies text, size and branch facts out of it, and ForbiddenReason adds why the module
 * may not run it, if there is a reason. Sweep repeats Decode from offset to offset until the bytes
 * run out, so both give the same answer for the same address.
 */
#include "disassembler.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <cstdlib>

namespace peim::emu {
namespace {

csh Handle(size_t Value) { return static_cast<csh>(Value); }

// Instructions that change processor state a PEI module leaves to the PEI
// Foundation: interrupts, halting, MSR writes, descriptor tables.
struct PrivilegedInstruction {
  x86_insn Id;
  const char* Why;
};
constexpr PrivilegedInstruction kPrivileged[] = {
    {X86_INS_CLI, "masks interrupts"},        {X86_INS_STI, "unmasks interrupts"},
    {X86_INS_HLT, "halts the processor"},     {X86_INS_WRMSR, "writes an MSR"},
    {X86_INS_LIDT, "loads the IDT register"}, {X86_INS_LGDT, "loads the GDT register"},
};

// Instruction groups of floating-point and vector state: the module is built
// without SSE and x87 (the Foundation does not save that state for it).
constexpr x86_insn_group kVectorGroups[] = {
    X86_GRP_FPU,   X86_GRP_MMX,    X86_GRP_3DNOW, X86_GRP_SSE1, X86_GRP_SSE2, X86_GRP_SSE3,   X86_GRP_SSE41,
    X86_GRP_SSE42, X86_GRP_SSE4A,  X86_GRP_SSSE3, X86_GRP_AVX,  X86_GRP_AVX2, X86_GRP_AVX512, X86_GRP_AES,
    X86_GRP_SHA,   X86_GRP_PCLMUL, X86_GRP_F16C,  X86_GRP_FMA,  X86_GRP_FMA4, X86_GRP_XOP,
};

// Both ends are inclusive, and the test is a plain numeric comparison, so a range is right only
// while Capstone numbers the registers between First and Last in one run.
struct RegisterRange {
  x86_reg First;
  x86_reg Last;
  const char* What;
};
// Registers of the x87, MMX and SSE/AVX state (Capstone numbers ST0..ZMM31
// in one run).
constexpr RegisterRange kVectorRegisters[] = {
    {X86_REG_ST0, X86_REG_ZMM31, "x87/SSE"},
    {X86_REG_MM0, X86_REG_MM7, "MMX"},
    {X86_REG_FP0, X86_REG_FP7, "x87"},
    {X86_REG_FPSW, X86_REG_FPSW, "x87"},
};
constexpr RegisterRange kControlRegisters = {X86_REG_CR0, X86_REG_CR15, "control"};
constexpr RegisterRange kDebugRegisters = {X86_REG_DR0, X86_REG_DR15, "debug"};

bool InRange(unsigned Reg, const RegisterRange& Range) { return Reg >= Range.First && Reg <= Range.Last; }

bool HasGroup(const cs_detail& Detail, unsigned Group) {
  for (uint8_t Index = 0; Index < Detail.groups_count; ++Index) {
    if (Detail.groups[Index] == Group) return true;
  }
  return false;
}

// Returns the first reason that applies, so the order decides the wording: named privileged
// instructions, then moves to control or debug registers, then whole instruction groups, then
// single operands. Insn.detail must be filled in, which the constructor arranges.
std::optional<std::string> ForbiddenReason(const cs_insn& Insn) {
  const cs_detail& Detail = *Insn.detail;
  for (const auto& Entry : kPrivileged) {
    if (Insn.id == Entry.Id) return std::string(Entry.Why);
  }
  // Operand 0 is the destination, so "mov cr0, rax" is refused here while "mov rax, cr0", a mere
  // read, passes.
  if (Insn.id == X86_INS_MOV && Detail.x86.op_count > 0 && Detail.x86.operands[0].type == X86_OP_REG) {
    const unsigned Target = Detail.x86.operands[0].reg;
    for (const auto* Range : {&kControlRegisters, &kDebugRegisters}) {
      if (InRange(Target, *Range)) return std::string("a move to a ") + Range->What + " register";
    }
  }
  for (const auto Group : kVectorGroups) {
    if (HasGroup(Detail, Group)) return std::string("an x87/SSE instruction");
  }
  // Catches instructions that touch vector state without belonging to a listed group. Only direct
  // register operands count; memory and immediate operands are skipped.
  for (uint8_t Index = 0; Index < Detail.x86.op_count; ++Index) {
    const cs_x86_op& Operand = Detail.x86.operands[Index];
    if (Operand.type != X86_OP_REG) continue;
    for (const auto& Range : kVectorRegisters) {
      if (InRange(Operand.reg, Range)) return std::string("an instruction on ") + Range.What + " registers";
    }
  }
  return std::nullopt;
}

Instruction Describe(const cs_insn& Insn) {
  Instruction Out;
  Out.Address = Insn.address;
  Out.Size = Insn.size;
  Out.Text = Insn.mnemonic;
  if (Insn.op_str[0] != '\0') Out.Text += std::string(" ") + Insn.op_str;
  const cs_detail& Detail = *Insn.detail;
  Out.Jump = HasGroup(Detail, X86_GRP_JUMP);
  // Whatever else Capstone puts in the jump group may fall through, so a block has two successors
  // unless the instruction is a plain jmp.
  Out.Conditional = Out.Jump && Insn.id != X86_INS_JMP;
  Out.Return = HasGroup(Detail, X86_GRP_RET) || HasGroup(Detail, X86_GRP_IRET);
  Out.Call = HasGroup(Detail, X86_GRP_CALL);
  Out.Halts = Insn.id == X86_INS_UD2 || Insn.id == X86_INS_INT3 || Insn.id == X86_INS_HLT;
  // Capstone reports a relative branch's immediate as the absolute destination, so no address
  // arithmetic is needed. An indirect branch such as "call rax" leaves Target empty.
  if ((Out.Jump || Out.Call) && Detail.x86.op_count == 1 && Detail.x86.operands[0].type == X86_OP_IMM) {
    Out.Target = static_cast<uint64_t>(Detail.x86.operands[0].imm);
  }
  Out.Forbidden = ForbiddenReason(Insn);
  return Out;
}

}  // namespace

Disassembler::Disassembler() {
  csh Opened = 0;
  // Detail is off by default in Capstone; without it Insn.detail would be null and Describe and
  // ForbiddenReason would dereference it.
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &Opened) != CS_ERR_OK ||
      cs_option(Opened, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK) {
    std::fprintf(stderr, "peim emu: Capstone refused to open an x86-64 decoder\n");
    std::abort();
  }
  handle_ = static_cast<size_t>(Opened);
}

Disassembler::~Disassembler() {
  csh Opened = Handle(handle_);
  cs_close(&Opened);
}

std::optional<Instruction> Disassembler::Decode(std::span<const uint8_t> Bytes, uint64_t Address) const {
  cs_insn* Insn = nullptr;
  // The count of 1 stops Capstone after a single instruction. On zero it has allocated nothing, so
  // the early return owes no cs_free; otherwise Describe must copy what it needs before the free.
  const size_t Count = cs_disasm(Handle(handle_), Bytes.data(), Bytes.size(), Address, 1, &Insn);
  if (Count == 0) return std::nullopt;
  Instruction Out = Describe(*Insn);
  cs_free(Insn, Count);
  return Out;
}

std::vector<Instruction> Disassembler::Sweep(std::span<const uint8_t> Bytes, uint64_t Address) const {
  std::vector<Instruction> Out;
  size_t Offset = 0;
  while (Offset < Bytes.size()) {
    std::optional<Instruction> Next = Decode(Bytes.subspan(Offset), Address + Offset);
    if (!Next) {
      // Size 1 keeps the sweep moving: if the byte at 0x1003 does not decode, it gets its own
      // entry and decoding resumes at 0x1004. Halts is set so that no path is taken to continue
      // through it.
      Instruction Byte;
      Byte.Address = Address + Offset;
      Byte.Size = 1;
      Byte.Text = ".byte";
      Byte.Halts = true;
      Next = Byte;
    }
    Offset += Next->Size;
    Out.push_back(std::move(*Next));
  }
  return Out;
}

}  // namespace peim::emu
