// What the simulated CSME's SendWithAck leaves in the volatile registers of the
// Microsoft x64 convention, read by a caller in assembly straight after the
// call returns, as the module's compiled code would find them.
#include <gtest/gtest.h>

#include <cstring>

#include "seed/bios_seed.h"
#include "sim/csme.h"

// Calls Function with the thirteen Arguments (Microsoft x64: four in
// registers, nine on the stack above the shadow area), then stores RCX, RDX,
// R8-R11 and RAX, in that order, in Out.
extern "C" void peim_test_call_and_read_registers(const void* Function, const uint64_t* Arguments, uint64_t* Out);

// Entered by the System V convention, it moves its three parameters to RBX, R12 and R13, which a
// Microsoft x64 callee preserves, so Out is still known after the call. The 112 bytes are 32 of
// shadow area, 72 for nine arguments and 8 of padding; after three pushes this keeps RSP 16-byte
// aligned at the call. Argument index 4 goes to offset 32, index 12 to offset 96. The stores must
// follow the call directly, since any other code could change the volatile registers.
asm(R"(
        .text
        .globl  peim_test_call_and_read_registers
        .hidden peim_test_call_and_read_registers
        .type   peim_test_call_and_read_registers, @function
peim_test_call_and_read_registers:
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        movq    %rdi, %rbx
        movq    %rsi, %r12
        movq    %rdx, %r13
        subq    $112, %rsp
        .irp    n, 4, 5, 6, 7, 8, 9, 10, 11, 12
        movq    8*\n(%r12), %rax
        movq    %rax, 32+8*(\n-4)(%rsp)
        .endr
        movq    0(%r12), %rcx
        movq    8(%r12), %rdx
        movq    16(%r12), %r8
        movq    24(%r12), %r9
        callq   *%rbx
        movq    %rcx, 0(%r13)
        movq    %rdx, 8(%r13)
        movq    %r8, 16(%r13)
        movq    %r9, 24(%r13)
        movq    %r10, 32(%r13)
        movq    %r11, 40(%r13)
        movq    %rax, 48(%r13)
        addq    $112, %rsp
        popq    %r13
        popq    %r12
        popq    %rbx
        retq
        .size   peim_test_call_and_read_registers, .-peim_test_call_and_read_registers
)");

namespace peim::sim {
namespace {

// RAX is stored at byte 48, which is slot 6, right behind the six other registers;
// kVolatileRegisters has to agree with that layout.
constexpr size_t kStatusSlot = kVolatileRegisters;

// The outcome of one request. Message holds the request before the call and whatever the CSME
// wrote over it afterwards.
struct Exchange {
  EFI_STATUS Status = EFI_SUCCESS;
  VolatileRegisters Registers{};
  uint8_t Message[kSeedMessageSize] = {};
};

// One seed request through the PPI, as the module sends it.
Exchange Send(Csme& Engine) {
  Exchange Out;
  std::memcpy(Out.Message, kDocumentedRequest.data(), kDocumentedRequest.size());
  UINT32 Length = kSeedMessageSize;
  HECI_CONTROL_PPI* Ppi = Engine.Ppi();
  // Counted from 0 here, so Arguments[0] is argument 1. Message appears twice because the response
  // is written over the request.
  const uint64_t Arguments[13] = {reinterpret_cast<uint64_t>(Ppi),
                                  0,
                                  0,
                                  0,
                                  kHeciSendArg5,
                                  kHeciSendArg6,
                                  kHeciSendArg7,
                                  reinterpret_cast<uint64_t>(Out.Message),
                                  kSeedRequestSendLength,
                                  reinterpret_cast<uint64_t>(Out.Message),
                                  reinterpret_cast<uint64_t>(&Length),
                                  0,
                                  0};
  // One slot more than the volatile registers, for RAX: the assembly writes seven words whatever
  // the size of this array.
  uint64_t Read[kVolatileRegisters + 1] = {};
  peim_test_call_and_read_registers(reinterpret_cast<const void*>(Ppi->SendWithAck), Arguments, Read);
  // Copies only the leading registers; the status behind them is taken separately.
  std::memcpy(Out.Registers.data(), Read, sizeof(Out.Registers));
  Out.Status = Read[kStatusSlot];
  return Out;
}

// The start of the seed material as the registers would carry it, eight bytes each: bytes 0 to 7
// in RCX, up to bytes 40 to 47 in R11.
VolatileRegisters SeedWords(const Csme& Engine) {
  VolatileRegisters Words{};
  std::memcpy(Words.data(), Engine.SeedMaterial().data(), sizeof(Words));
  return Words;
}

TEST(CsmeRegisters, SeedInRegistersReturnsWithSeedBytesInRcxRdxR8ToR11) {
  Csme Engine;
  Engine.SetBehaviour(CsmeBehaviour::SeedInRegisters);
  const Exchange Done = Send(Engine);
  EXPECT_EQ(Done.Status, EFI_DEVICE_ERROR) << "RAX carries the status";
  EXPECT_EQ(Done.Registers, SeedWords(Engine));
  // The simulator's own account of the registers must match what the assembly really read.
  EXPECT_EQ(Csme::RegistersOnReturn(), SeedWords(Engine));
  ASSERT_EQ(Engine.Calls().size(), 1U);
  EXPECT_TRUE(Engine.Calls()[0].RequestAccepted);
}

// Both exchanges use one engine with its default behaviour, so the switch set between them is the
// only cause of the seed words in the second.
TEST(CsmeRegisters, OtherBehavioursReturnWithZerosUnlessAsked) {
  Csme Engine;
  const Exchange Clean = Send(Engine);
  EXPECT_EQ(Clean.Status, EFI_SUCCESS);
  EXPECT_EQ(Clean.Registers, VolatileRegisters{});
  // Byte 4 is the first behind the header, where the seed material starts.
  EXPECT_EQ(Clean.Message[4], Engine.SeedMaterial()[0]) << "the response is written as before";

  Engine.SetLeavesSeedInRegisters(true);
  const Exchange Dirty = Send(Engine);
  EXPECT_EQ(Dirty.Status, EFI_SUCCESS);
  EXPECT_EQ(Dirty.Registers, SeedWords(Engine));
  EXPECT_TRUE(Csme::IsCsmePpi(Engine.Ppi()));
}

// Compares the whole response, header included, so a copy made byte by byte must give the same
// result as the engine's valid response.
TEST(CsmeRegisters, ByteLoopCopyWritesTheValidResponse) {
  Csme Engine;
  Engine.SetBehaviour(CsmeBehaviour::ByteLoopCopy);
  const Exchange Done = Send(Engine);
  EXPECT_EQ(Done.Status, EFI_SUCCESS);
  const auto Valid = Engine.ValidResponse();
  EXPECT_EQ(std::memcmp(Done.Message, Valid.data(), Valid.size()), 0);
}

}  // namespace
}  // namespace peim::sim
