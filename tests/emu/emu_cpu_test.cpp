// The emulated CPU on hand-assembled code: every instruction a PEI module must
// not execute stops the run with a fault naming the instruction and its
// address, and port I/O outside the RTC/CMOS ports is refused before it
// reaches a device.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "emu/emu_cpu.h"
#include "emu/host_pages.h"
#include "tests/emu/bare_devices.h"

namespace peim::emu {
namespace {

constexpr uint8_t kRet = 0xC3;

// A code page (R+X), a stack page and a one-page trap range for the return.
class CodeRun : public ::testing::Test {
 protected:
  CodeRun() : code_(kPageSize), stack_(kPageSize), traps_(kPageSize), cpu_(devices_) {
    devices_.Cpu = &cpu_;
    devices_.CodeBase = code_.Address();
    cpu_.MapIdentity("code", code_.Data(), kPageSize, kGuestRead | kGuestExecute);
    cpu_.MapIdentity("stack", stack_.Data(), kPageSize, kGuestRead | kGuestWrite);
    cpu_.MapIdentity("traps", traps_.Data(), kPageSize, kGuestRead | kGuestExecute);
    cpu_.SetCodeRange(code_.Address(), kPageSize, [](uint64_t) { return true; });
    cpu_.SetTrapRange(traps_.Address(), kPageSize);
  }

  // Runs Bytes (placed after Prefix nops, then a ret) and returns the fault, if any.
  std::optional<CpuFault> Run(const std::vector<uint8_t>& Bytes, size_t Prefix = 0) {
    std::memset(code_.Data(), 0x90, Prefix);
    std::memcpy(code_.Data() + Prefix, Bytes.data(), Bytes.size());
    code_.Data()[Prefix + Bytes.size()] = kRet;
    cpu_.Call(code_.Address(), {}, stack_.Address() + kPageSize, traps_.Address());
    return cpu_.LastFault();
  }

  HostPages code_;
  HostPages stack_;
  HostPages traps_;
  testing::BareDevices devices_;
  EmuCpu cpu_;
};

struct ForbiddenCase {
  const char* Name;
  std::vector<uint8_t> Bytes;
  const char* Text;  // part of the fault message
};

void PrintTo(const ForbiddenCase& C, std::ostream* Os) { *Os << C.Name; }

const ForbiddenCase kForbidden[] = {
    {"Cli", {0xFA}, "\"cli\": masks interrupts"},
    {"Sti", {0xFB}, "\"sti\": unmasks interrupts"},
    {"Hlt", {0xF4}, "\"hlt\": halts the processor"},
    {"Wrmsr", {0x0F, 0x30}, "\"wrmsr\": writes an MSR"},
    {"Lidt", {0x0F, 0x01, 0x19}, "\"lidt [rcx]\": loads the IDT register"},
    {"Lgdt", {0x0F, 0x01, 0x11}, "\"lgdt [rcx]\": loads the GDT register"},
    {"MovToCr0", {0x0F, 0x22, 0xC0}, "\"mov cr0, rax\": a move to a control register"},
    {"MovToCr3", {0x0F, 0x22, 0xD8}, "\"mov cr3, rax\": a move to a control register"},
    {"MovToDr7", {0x0F, 0x23, 0xF8}, "\"mov dr7, rax\": a move to a debug register"},
    {"SseMovups", {0x0F, 0x10, 0x01}, "\"movups xmm0, xmmword ptr [rcx]\": an x87/SSE instruction"},
    {"SsePxor", {0x66, 0x0F, 0xEF, 0xC0}, "\"pxor xmm0, xmm0\": an x87/SSE instruction"},
    {"SseMovq", {0x66, 0x48, 0x0F, 0x6E, 0xC0}, "\"movq xmm0, rax\""},
    {"X87Fld1", {0xD9, 0xE8}, "\"fld1\": an x87/SSE instruction"},
    {"X87Fninit", {0xDB, 0xE3}, "\"fninit\""},
    {"Ldmxcsr", {0x0F, 0xAE, 0x11}, "\"ldmxcsr dword ptr [rcx]\""},
};

class ForbiddenInstruction : public CodeRun, public ::testing::WithParamInterface<ForbiddenCase> {};

TEST_P(ForbiddenInstruction, StopsTheRunNamingTheInstructionAndItsAddress) {
  const std::optional<CpuFault> Fault = Run(GetParam().Bytes, 3);
  ASSERT_TRUE(Fault) << "the instruction ran silently";
  EXPECT_EQ(Fault->Kind, "forbidden-instruction");
  EXPECT_NE(Fault->Detail.find(GetParam().Text), std::string::npos) << Fault->Detail;
  EXPECT_NE(Fault->Detail.find("instruction at " + devices_.Describe(code_.Address() + 3)), std::string::npos)
      << Fault->Detail;
  EXPECT_EQ(Fault->InstructionAddress, code_.Address() + 3);
}

INSTANTIATE_TEST_SUITE_P(Cpu, ForbiddenInstruction, ::testing::ValuesIn(kForbidden),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(CodeRun, RunsOrdinaryCodeIncludingMovesFromControlRegistersAndRecordsWhatRan) {
  // mov eax, 1; add rax, rcx; mov rax, cr0 (a read); push rax; pop rax; ret
  const std::vector<uint8_t> Code = {0xB8, 0x01, 0x00, 0x00, 0x00, 0x48, 0x01, 0xC8, 0x0F, 0x20, 0xC0, 0x50, 0x58};
  EXPECT_FALSE(Run(Code)) << cpu_.LastFault()->Detail;
  const std::vector<bool>& Executed = cpu_.Executed();
  for (const size_t Offset : {0u, 5u, 8u, 11u, 12u, 13u}) EXPECT_TRUE(Executed[Offset]) << Offset;
  for (const size_t Offset : {1u, 6u, 14u}) EXPECT_FALSE(Executed[Offset]) << Offset;
}

struct PortCase {
  const char* Name;
  std::vector<uint8_t> Bytes;
  bool Allowed;
};

void PrintTo(const PortCase& C, std::ostream* Os) { *Os << C.Name; }

const PortCase kPorts[] = {
    {"OutRtcIndex", {0xB0, 0x00, 0xE6, 0x70}, true},                    // mov al, 0; out 0x70, al
    {"InRtcData", {0xE4, 0x71}, true},                                  // in al, 0x71
    {"OutCmosIndex", {0xB0, 0x00, 0xE6, 0x72}, true},                   // out 0x72, al
    {"InCmosDataByDx", {0x66, 0xBA, 0x73, 0x00, 0xEC}, true},           // mov dx, 0x73; in al, dx
    {"OutPostCode", {0xB0, 0x00, 0xE6, 0x80}, false},                   // out 0x80, al
    {"InBelowRtc", {0xE4, 0x6F}, false},                                // in al, 0x6f
    {"InAboveCmos", {0xE4, 0x74}, false},                               // in al, 0x74
    {"OutCf9ByDx", {0x66, 0xBA, 0xF9, 0x0C, 0xB0, 0x06, 0xEE}, false},  // mov dx, 0xcf9; mov al, 6; out dx, al
};

class PortAccess : public CodeRun, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortAccess, ReachesTheDevicesOnlyForTheRtcAndCmosPorts) {
  const std::optional<CpuFault> Fault = Run(GetParam().Bytes);
  if (GetParam().Allowed) {
    EXPECT_FALSE(Fault) << Fault->Detail;
    EXPECT_EQ(devices_.Ports.size(), 1u);
  } else {
    ASSERT_TRUE(Fault) << "the port access ran silently";
    EXPECT_EQ(Fault->Kind, "port");
    EXPECT_NE(Fault->Detail.find("only ports are 0x70-0x73"), std::string::npos) << Fault->Detail;
    EXPECT_NE(Fault->Detail.find("instruction at 0x"), std::string::npos) << Fault->Detail;
    EXPECT_TRUE(devices_.Ports.empty()) << "the device saw the access";
  }
}

INSTANTIATE_TEST_SUITE_P(Cpu, PortAccess, ::testing::ValuesIn(kPorts),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace peim::emu
