// The scenario a capture writes reads back, through the scenario reader, as
// the very state that was captured: odd host names, empty, short, line-long
// and 64 KiB variables, all-ones MSRs, every byte value in the bank.
#include <gmock/gmock.h>

#include "fake_machine.h"
#include "policy/module_guids.h"
#include "tools/peisim/capture/captured_scenario.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/scenarios/scenario_reader.h"

namespace capture_test {
namespace {

using peim::peisim::CapturedMachine;
using peim::peisim::CapturePart;

// A machine state is built in memory, written out as scenario text and parsed again, and the
// result is compared field by field with the start. No device or file is involved, which leaves
// the writer and the reader as the only suspects. Captured() fixes most of the state and lets each
// case vary the variable's size and one MSR, where nullopt means it could not be read.
CapturedMachine Captured(size_t HiiSize, std::optional<uint64_t> BrandIdentity) {
  CapturedMachine Machine;
  Machine.Msrs = {{{0xCF, 0xFFFFFFFFFFFFFFFFULL}, {0xAE, BrandIdentity}}};
  peim::peisim::VariableSpec Hii;
  Hii.Attributes = 0x80000007;
  // The step of 7 is odd, so any 256 bytes in a row hold every byte value once, zero and control
  // codes included.
  for (size_t I = 0; I < HiiSize; ++I) Hii.Data.push_back(static_cast<uint8_t>(I * 7));
  // The second variable was looked for and not found; it must leave no entry, so one variable is
  // expected back.
  Machine.Variables = {
      {{"NvmeRecoverHii", gNvmeRecoverHiiGuid, Hii}, {"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, std::nullopt}}};
  // The 128 values all differ, wrapping below zero after I = 85, so a shifted or swapped byte
  // cannot go unnoticed.
  for (size_t I = 0; I < Machine.Cmos.size(); ++I) Machine.Cmos[I] = static_cast<uint8_t>(0xFF - I * 3);
  Machine.Clock.Year = 2099;
  Machine.Clock.Month = 12;
  Machine.Clock.Day = 31;
  Machine.Clock.Hour = 23;
  Machine.Clock.Minute = 59;
  Machine.Clock.Second = 58;
  return Machine;
}

TEST(CapturedScenario, ReadsBackAsTheCapturedState) {
  struct Case {
    const char* Host;
    size_t HiiSize;
    std::optional<uint64_t> BrandIdentity;
  };
  // The host names try to break out of the header comment with quotes, a backslash and a newline.
  // An MSR of 0 must stay present, unlike nullopt, and 0x8000000000000000 does not fit a signed
  // 64-bit integer.
  const Case Cases[] = {
      {"board-17", 24, 0x8},
      {"say \"hi\" \\ there", 0, std::nullopt},
      {"caf\xC3\xA9\n#[msr]", 16, 0},
      {"x", 17, 0x8000000000000000ULL},
      {"", 64 * 1024, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Host);
    CapturedMachine Machine = Captured(C.HiiSize, C.BrandIdentity);
    // The kernel text carries a newline and "[rtc]", which would open a second table if it were
    // written raw.
    peim::peisim::CaptureStamp Stamp{FakeHost::kNow, C.Host, "6.1.0\n[rtc]", "x86_64", {"/m", "/e", "/p", "/r"}};
    std::string Text = peim::peisim::CapturedScenarioText(Machine, Stamp);
    auto Setup = peim::peisim::ReadScenario(Text, "captured", ".");

    std::map<uint32_t, uint64_t> Msrs = {{0xCF, 0xFFFFFFFFFFFFFFFFULL}};
    if (C.BrandIdentity) Msrs[0xAE] = *C.BrandIdentity;
    EXPECT_EQ(Setup.Msrs, Msrs);
    ASSERT_EQ(Setup.Variables.size(), 1u);
    EXPECT_EQ(Setup.Variables[0].Name, u"NvmeRecoverHii");
    EXPECT_EQ(peim::peisim::GuidText(Setup.Variables[0].Guid), "54138729-F65C-489D-AF32-A93BB6D0D79C");
    EXPECT_EQ(Setup.Variables[0].Attributes, 0x80000007u);
    EXPECT_EQ(Setup.Variables[0].Data, Machine.Variables[0].Found->Data);
    // The lower half is not captured and must read back as unset, not as zero.
    for (size_t I = 0; I < 0x80; ++I) EXPECT_FALSE(Setup.Cmos[I].has_value()) << I;
    for (size_t I = 0; I < Machine.Cmos.size(); ++I) ASSERT_EQ(Setup.Cmos[0x80 + I], Machine.Cmos[I]) << I;
    EXPECT_EQ(std::vector<int>(
                  {Setup.Rtc.Year, Setup.Rtc.Month, Setup.Rtc.Day, Setup.Rtc.Hour, Setup.Rtc.Minute, Setup.Rtc.Second}),
              std::vector<int>({2099, 12, 31, 23, 59, 58}));
    EXPECT_EQ(Setup.Name, "capture-" + peim::peisim::PrintableText(C.Host));
  }
}

TEST(CapturedScenario, MissingPartsTakeTheDefaults) {
  CapturedMachine Machine = Captured(24, 0x8);
  // A non-empty reason marks a part as missing. All are set and Variables is then cleared, so it
  // alone survives.
  for (auto& Why : Machine.Missing) Why = "gone";
  Machine.Missing[static_cast<size_t>(CapturePart::Variables)].clear();
  peim::peisim::CaptureStamp Stamp{FakeHost::kNow, "board-17", "6.1.0", "x86_64", {"/m", "/e", "/p", "/r"}};
  std::string Text = peim::peisim::CapturedScenarioText(Machine, Stamp);
  auto Setup = peim::peisim::ReadScenario(Text, "captured", ".");
  EXPECT_TRUE(Setup.Msrs.empty());
  EXPECT_EQ(Setup.Variables.size(), 1u);
  // The machine still holds bank bytes and a 2099 clock; the reasons must keep both out of the
  // text.
  for (const auto& Byte : Setup.Cmos) EXPECT_FALSE(Byte.has_value());
  EXPECT_EQ(Setup.Rtc.Year, peim::peisim::RtcSpec().Year);
  EXPECT_THAT(Text, ::testing::HasSubstr("#   MSRs: gone\n#   CMOS: gone\n#   clock: gone\n"));
  EXPECT_THAT(Text, ::testing::Not(::testing::HasSubstr(", also in cmos.bin")));
}

}  // namespace
}  // namespace capture_test
