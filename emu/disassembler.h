// x86-64 instruction decoding (Capstone) for the emulator: what an instruction
// is, where it may branch, and whether a PEI module may execute it at all.
// Shared by the emulated CPU, which refuses forbidden instructions as they
// run, and by the coverage report, which splits the image's code into basic
// blocks.
#ifndef PEIM_EMU_DISASSEMBLER_H_
#define PEIM_EMU_DISASSEMBLER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace peim::emu {

// The longest x86 instruction.
constexpr size_t kMaxInstructionLength = 15;

struct Instruction {
  uint64_t Address = 0;
  uint32_t Size = 0;
  std::string Text;          // "mov rax, qword ptr [rcx]"
  bool Jump = false;         // jmp or a conditional jump
  bool Conditional = false;  // a jump that may fall through
  bool Return = false;
  bool Call = false;
  bool Halts = false;                    // ends a path: ud2, int3, hlt
  std::optional<uint64_t> Target;        // a direct branch's destination
  std::optional<std::string> Forbidden;  // why a PEI module must not execute it
};

class Disassembler {
 public:
  Disassembler();
  ~Disassembler();
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  // The instruction at the start of Bytes (which sit at Address); nullopt when
  // the bytes do not decode.
  std::optional<Instruction> Decode(std::span<const uint8_t> Bytes, uint64_t Address) const;
  // Linear sweep of Bytes; an undecodable byte becomes a one-byte ".byte" entry.
  std::vector<Instruction> Sweep(std::span<const uint8_t> Bytes, uint64_t Address) const;

 private:
  size_t handle_ = 0;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_DISASSEMBLER_H_
