// The support-level policy: every path of the level table, the messages in
// order with their levels, and the MSR and variable reads that happened.
#include <gtest/gtest.h>

#include <functional>

#include "sim/painted_stack.h"
#include "sim/seed_watch.h"
#include "tests/support/module_platform.h"

namespace peim::test {
namespace {

using sim::PpiKind;

// Runs the module on a simulated platform and checks the support level it stores in a PCD, along
// with the messages, MSR reads and variable reads on the way. Table rows start from a
// ModulePlatform whose defaults give level 1 and change at most one thing; a parameterized test
// builds the full expected log from the row. Separate tests cover the MSR bits, PCD and notify
// failures, the descriptor and the zeroed read buffers. Platform settings are made before
// InstallOthers, and RunModule comes after it.
constexpr const char* kCoreCapLine = "Core Capabilities MSR (0xCF) value = 0x800\r\n";
constexpr const char* kSkipLine = "NVMe Recovery Function is not supported, skip csme seed request.\r\n";
constexpr const char* kBrandRefusal =
    "NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\r\n";

// The line carries the computed level, which differs from what the PCD holds when the write fails.
std::string SetDynamics(int Level) {
  return "Set Dynamics PcdNvmeRecoverySupported = " + std::to_string(Level) + "\r\n";
}

// Setup alters the default platform and the other fields say what must be seen. The MSR, level and
// skip lines are left out because the test adds them itself. VariablesRead is in read order and
// includes reads that fail.
struct PolicyCase {
  const char* Name;
  std::function<void(ModulePlatform&)> Setup;
  uint8_t Level;
  std::vector<Message> AddedMessages;  // between the brand lines and Set Dynamics
  std::vector<std::u16string> VariablesRead;
};

// The rows follow the order of decisions. Brand bit 3 clear gives 3; a missing variable PPI, or a
// first variable that is unreadable or not 1, gives 0; a second variable that is unreadable or not
// 1 gives 2; both equal to 1 give 1.
const std::vector<PolicyCase>& PolicyCases() {
  static const std::vector<PolicyCase> Cases = {
      {"Level1", [](ModulePlatform&) {}, 1, {}, {u"NvmeRecoverHii", u"NvmeRecoveryInfoVar"}},
      {"BrandBit3Clear",
       [](ModulePlatform& M) { M.Platform.SetMsr(kMsrBrandIdentity, 0); },
       3,
       {Info(kBrandRefusal)},
       {}},
      {"VariablePpiMissing",
       [](ModulePlatform& M) { M.Platform.OmitPpi(PpiKind::ReadOnlyVariable); },
       0,
       {Error("Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\r\n")},
       {}},
      {"HiiAbsent",
       [](ModulePlatform& M) { M.Platform.RemoveVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid); },
       0,
       {},
       {u"NvmeRecoverHii"}},
      {"HiiReadError",
       [](ModulePlatform& M) {
         // A read error is logged, while an absent variable gives the same level 0 silently.
         M.Platform.ForceGetVariableStatus(u"NvmeRecoverHii", gNvmeRecoverHiiGuid, EFI_DEVICE_ERROR);
       },
       0,
       {Error("Failed to get the variable\r\n")},
       {u"NvmeRecoverHii"}},
      {"HiiLargerThan24",
       [](ModulePlatform& M) {
         // 25 bytes do not fit the 24-byte buffer the module offers, so the option value 1 is
         // never used and the path ends like a read error.
         M.Platform.AddVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid, ModulePlatform::kAttributes,
                                ModulePlatform::HiiData(1, 25));
       },
       0,
       {Error("Failed to get the variable\r\n")},
       {u"NvmeRecoverHii"}},
      {"HiiOption0",
       [](ModulePlatform& M) {
         M.Platform.AddVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid, 7, ModulePlatform::HiiData(0));
       },
       0,
       {},
       {u"NvmeRecoverHii"}},
      {"HiiOption2",
       [](ModulePlatform& M) {
         M.Platform.AddVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid, 7, ModulePlatform::HiiData(2));
       },
       0,
       {},
       {u"NvmeRecoverHii"}},
      {"HiiTwoBytesReadsOptionZero",
       [](ModulePlatform& M) {
         // The option lies in the third byte. These two bytes stop short of it, so it keeps the
         // zero of the cleared buffer, and the ones before it do not count.
         M.Platform.AddVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid, 7, std::vector<uint8_t>{0x01, 0x01});
       },
       0,
       {},
       {u"NvmeRecoverHii"}},
      {"HiiThreeBytesIsEnough",
       [](ModulePlatform& M) {
         // The shortest variable that still reaches the option, so the run goes on to the second
         // variable.
         M.Platform.AddVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid, 7, ModulePlatform::HiiData(1, 3));
       },
       1,
       {},
       {u"NvmeRecoverHii", u"NvmeRecoveryInfoVar"}},
      {"InfoAbsent",
       [](ModulePlatform& M) { M.Platform.RemoveVariable(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid); },
       2,
       {},
       {u"NvmeRecoverHii", u"NvmeRecoveryInfoVar"}},
      {"InfoLargerThan16",
       [](ModulePlatform& M) {
         // One byte over the 16-byte buffer. A failed read of this variable logs nothing and gives
         // level 2, not 0.
         M.Platform.AddVariable(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, 7, ModulePlatform::InfoData(1, 17));
       },
       2,
       {},
       {u"NvmeRecoverHii", u"NvmeRecoveryInfoVar"}},
      {"InfoReadError",
       [](ModulePlatform& M) {
         M.Platform.ForceGetVariableStatus(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, EFI_DEVICE_ERROR);
       },
       2,
       {},
       {u"NvmeRecoverHii", u"NvmeRecoveryInfoVar"}},
      {"InfoValueNotOne",
       [](ModulePlatform& M) {
         M.Platform.AddVariable(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, 7, ModulePlatform::InfoData(2));
       },
       2,
       {},
       {u"NvmeRecoverHii", u"NvmeRecoveryInfoVar"}},
      {"InfoHighBytesCount",
       [](ModulePlatform& M) {
         // The low 16 bits equal 1, so a compare of only that half would wrongly give level 1.
         M.Platform.AddVariable(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, 7,
                                ModulePlatform::InfoData(0x00010001));
       },
       2,
       {},
       {u"NvmeRecoverHii", u"NvmeRecoveryInfoVar"}},
      {"InfoEightBytesReadsZero",
       [](ModulePlatform& M) {
         // Eight bytes end before the value's place, which then reads 0 instead of 1.
         M.Platform.AddVariable(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, 7, ModulePlatform::InfoData(1, 8));
       },
       2,
       {},
       {u"NvmeRecoverHii", u"NvmeRecoveryInfoVar"}},
  };
  return Cases;
}

// GoogleTest finds this overload by argument-dependent lookup and names the row in failure output.
void PrintTo(const PolicyCase& Case, std::ostream* Os) { *Os << Case.Name; }

class PolicyTable : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyTable, LevelMessagesAndReads) {
  const PolicyCase& Case = GetParam();
  ModulePlatform M;
  Case.Setup(M);
  M.InstallOthers();
  EXPECT_EQ(M.RunModule(), EFI_SUCCESS);

  // The longest line has 46 characters, with eight hex digits, so it fits with its terminator.
  char BrandLine[64];
  // The value comes from the platform, so the row that clears the MSR expects 0x0 without a field
  // of its own.
  std::snprintf(BrandLine, sizeof(BrandLine), "Brand Identity MSR (0xAE) value = 0x%X\r\n",
                static_cast<uint32_t>(M.Platform.Machine().Msrs().Values().at(kMsrBrandIdentity)));
  std::vector<Message> Expected = {Info(kCoreCapLine), Info(BrandLine)};
  Expected.insert(Expected.end(), Case.AddedMessages.begin(), Case.AddedMessages.end());
  Expected.push_back(Info(SetDynamics(Case.Level)));
  // Levels 1 and 2 register the notification; 0 and 3 log the skip line and register nothing.
  const bool Armed = Case.Level == 1 || Case.Level == 2;
  if (!Armed) Expected.push_back(Info(kSkipLine));
  EXPECT_EQ(M.Messages(), Expected);

  EXPECT_EQ(M.Platform.Pcd8(PcdNvmeRecoverySupported), Case.Level);
  EXPECT_EQ(M.Platform.Log().CallsOf("NotifyPpi").size(), Armed ? 1U : 0U);
  // The order and count hold for every row, since none changes the capabilities value 0x800, whose
  // bit 11 leads to the brand read.
  EXPECT_EQ(M.Platform.Machine().Msrs().Reads(), (std::vector<uint32_t>{kMsrCoreCapabilities, kMsrBrandIdentity}));

  std::vector<std::u16string> Read;
  for (const auto& V : M.Platform.Log().Variables()) {
    Read.push_back(V.Name);
    EXPECT_FALSE(V.AttributesWanted);
    // These are the buffer sizes the module offers, the limits that the 25-byte and 17-byte rows
    // exceed by one.
    EXPECT_EQ(V.DataSizeIn, V.Name == u"NvmeRecoverHii" ? 24U : 16U);
  }
  EXPECT_EQ(Read, Case.VariablesRead);
  EXPECT_TRUE(M.Platform.FaultList().empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, PolicyTable, ::testing::ValuesIn(PolicyCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(PolicyBrand, AbsentBrandMsrIsNotReadAndPasses) {
  ModulePlatform M;
  // The shifted part sets bits from 32 up only, so the low half is 0x7FF, which is what the log
  // line must show.
  M.Platform.SetMsr(kMsrCoreCapabilities, 0x12345000ULL << 20 | 0x7FF);  // bit 11 clear
  M.Platform.RemoveMsr(kMsrBrandIdentity);
  M.InstallOthers();
  M.RunModule();
  EXPECT_EQ(M.Messages(),
            (std::vector<Message>{Info("Core Capabilities MSR (0xCF) value = 0x7FF\r\n"),
                                  Info("Brand Identity MSR is not supported.\r\n"), Info(SetDynamics(1))}));
  EXPECT_EQ(M.Platform.Machine().Msrs().Reads(), std::vector<uint32_t>{kMsrCoreCapabilities});
  EXPECT_TRUE(M.Platform.FaultList().empty()) << "MSR 0xAE must not be read";
}

TEST(PolicyBrand, OnlyBit3MattersAndOnlyLow32BitsArePrinted) {
  struct Row {
    uint64_t Brand;
    uint8_t Level;
  };
  // 0x8 has only bit 3 set and gives 1; ~0x8 has every other bit set and gives 3. The last two
  // rows repeat this with the high half filled, which must change neither level nor text.
  for (const Row R : {Row{0x8, 1}, Row{~0x8ULL, 3}, Row{0xFFFFFFFF00000000ULL, 3}, Row{0xFFFFFFFF00000008ULL, 1}}) {
    ModulePlatform M;
    M.Platform.SetMsr(kMsrBrandIdentity, R.Brand);
    // The low half is 0x800, so the usual line is expected despite the high bits, and bit 11 still
    // leads to the brand read.
    M.Platform.SetMsr(kMsrCoreCapabilities, 0xABCD000000000800ULL);
    M.InstallOthers();
    M.RunModule();
    EXPECT_EQ(M.Platform.Pcd8(PcdNvmeRecoverySupported), R.Level) << std::hex << R.Brand;
    ASSERT_GE(M.Messages().size(), 2U);
    EXPECT_EQ(M.Messages()[0].Text, kCoreCapLine);
    char Line[64];
    std::snprintf(Line, sizeof(Line), "Brand Identity MSR (0xAE) value = 0x%X\r\n", static_cast<uint32_t>(R.Brand));
    EXPECT_EQ(M.Messages()[1].Text, Line);
    // With bit 3 clear the level is settled before any variable is read.
    if (R.Level == 3) {
      EXPECT_TRUE(M.Platform.Log().Variables().empty());
    }
  }
}

TEST(PolicyPcd, FailedWriteDecidesByWhatThePcdHolds) {
  ModulePlatform M;
  M.Platform.RemoveVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid);  // computed level 0
  M.Platform.SetPcd8(PcdNvmeRecoverySupported, 2);
  // The write of 0 fails and the PCD keeps 2, so the notification is still registered: the module
  // acts on the value held, not the one computed.
  M.Platform.FailPcdSet(PcdNvmeRecoverySupported, EFI_DEVICE_ERROR);
  M.InstallOthers();
  EXPECT_EQ(M.RunModule(), EFI_SUCCESS);
  EXPECT_EQ(M.Messages().back(), Info(SetDynamics(0)));
  EXPECT_EQ(M.Platform.Pcd8(PcdNvmeRecoverySupported), 2);
  EXPECT_EQ(M.Platform.Log().CallsOf("NotifyPpi").size(), 1U);
}

TEST(PolicyPcd, MissingPcdPpiSkipsTheSeedWithoutCallingThroughIt) {
  ModulePlatform M;
  // The defaults would give level 1, yet without this PPI the run must end with the skip line and
  // no PCD access.
  M.Platform.OmitPpi(PpiKind::DynamicPcd);
  M.InstallOthers();
  EXPECT_EQ(M.RunModule(), EFI_SUCCESS);
  EXPECT_EQ(M.Messages().back(), Info(kSkipLine));
  EXPECT_TRUE(M.Platform.Log().Pcds().empty());
  EXPECT_TRUE(M.Platform.FaultList().empty());
  EXPECT_TRUE(M.Platform.Log().CallsOf("NotifyPpi").empty());
}

TEST(PolicyEntry, FailedNotifyStillReturnsSuccess) {
  ModulePlatform M;
  // The registration is tried once and its error is neither returned nor logged, so the level line
  // stays the last message.
  M.Platform.FailNotifyPpi(EFI_INVALID_PARAMETER);
  M.InstallOthers();
  EXPECT_EQ(M.RunModule(), EFI_SUCCESS);
  ASSERT_EQ(M.Platform.Log().CallsOf("NotifyPpi").size(), 1U);
  EXPECT_EQ(M.Platform.Log().CallsOf("NotifyPpi")[0].Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Messages().back(), Info(SetDynamics(1)));
}

TEST(PolicyEntry, DescriptorIsConstantDispatchNotifyOnMasterBootMode) {
  // The descriptor is checked first as a constant, then as the platform received it during a run.
  EXPECT_EQ(BiosSeedNotifyDescriptor.Flags, 0x80000040U);
  EXPECT_TRUE(GuidEquals(*BiosSeedNotifyDescriptor.Guid, gMasterBootModePpiGuid));
  EXPECT_EQ(BiosSeedNotifyDescriptor.Notify, sim::UnwrappedSeedNotify());
  ModulePlatform M;
  M.InstallOthers();
  M.RunModule();
  const auto& Events = M.Platform.Log().Notifications();
  // Stops the test when nothing was logged, since Events[0] would then be out of range.
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events[0].Kind, sim::NotifyEventKind::Registered);
  EXPECT_EQ(Events[0].Flags, 0x80000040U);
  EXPECT_EQ(Events[0].Notify, reinterpret_cast<uintptr_t>(sim::UnwrappedSeedNotify()));
}

// Each variable is read into a buffer zeroed first, so that the bytes a short
// variable does not supply read as zero (docs/behaviour.md). On a stack
// painted non-zero, the read-only variable PPI must still be handed zeros.
TEST(PolicyVariables, EachReadIsGivenAZeroedBuffer) {
  ModulePlatform M;
  // Three bytes still reach the option, so the second variable is read too; its eight bytes end
  // before the value.
  M.Platform.AddVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid, ModulePlatform::kAttributes,
                         ModulePlatform::HiiData(1, 3));
  M.Platform.AddVariable(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, ModulePlatform::kAttributes,
                         ModulePlatform::InfoData(1, 8));
  M.InstallOthers();
  sim::PaintedStack Stack;
  // Only the module run uses the painted stack, so zeros found in its buffers cannot be left there
  // by chance.
  Stack.Run([&] { M.RunModule(); });
  const auto& Reads = M.Platform.Log().Variables();
  ASSERT_EQ(Reads.size(), 2U);
  for (const auto& Read : Reads) EXPECT_TRUE(Read.BufferZeroOnEntry) << std::string(Read.Name.begin(), Read.Name.end());
  EXPECT_EQ(M.Platform.Pcd8(PcdNvmeRecoverySupported), 2) << "the value's place, past the short variable, reads 0";
}

}  // namespace
}  // namespace peim::test
