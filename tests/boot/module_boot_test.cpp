// Whole boots of the module on the simulated platform: the entry, the
// registered notification, its dispatch and the seed HOB, and the CMOS trace
// left by the entry messages of the modules around it.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/module_platform.h"
#include "trace/trace_cmos.h"

namespace peim::test {
namespace {

using sim::BootStep;
using sim::PpiKind;

// Boots run on a simulated platform, and the tests read the results back from the PCD, the
// notification log, the HOB list and the CMOS bank. The two entries here only print an entry
// message, which is what leaves a trace slot. Installing MasterBootMode triggers the module's
// notification, so its place relative to the module's run decides when the seed HOB appears.
EFI_STATUS EFIAPI PeiCoreEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  DebugPrint(DEBUG_INFO, "PEICORE.ENTRY([%g])\n", &gMasterBootModePpiGuid);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OtherModuleEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  DebugPrint(DEBUG_INFO, "%a.ENTRY([%g])\n", "PlatformInit", &gBiosSeedHobGuid);
  return EFI_SUCCESS;
}

// IsGuidHob() is tested first, so Name() is only asked of GUID HOBs. Counting instead of searching
// lets a duplicate seed fail the tests.
size_t SeedHobCount(sim::SimPlatform& P) {
  size_t Count = 0;
  for (const auto& Hob : P.WalkHobs().Hobs) Count += Hob.IsGuidHob() && GuidEquals(Hob.Name(), gBiosSeedHobGuid);
  return Count;
}

size_t DispatchedCount(sim::SimPlatform& P) {
  size_t Count = 0;
  for (const auto& E : P.Log().Notifications()) Count += E.Kind == sim::NotifyEventKind::Dispatched;
  return Count;
}

TEST(ModuleBoot, TypicalLevelOneBootPublishesTheSeedAndLeavesATrace) {
  ModulePlatform M;
  M.Platform.Machine().Ports().SetDateTime(2026, 12, 22, 15, 4, 0);
  // MasterBootMode comes last, so the notification is still pending when the module returns.
  // PlatformInit runs after the module, which makes its entry the newest in the trace.
  M.Platform.Run({BootStep::Run("PeiCore", PeiCoreEntry), BootStep::Install(PpiKind::ReadOnlyVariable),
                  BootStep::Install(PpiKind::DynamicPcd), BootStep::Install(gHeciControlPpiGuid, M.Csme.Ppi()),
                  BootStep::Run("NvmeRecovery", _ModuleEntryPoint), BootStep::Run("PlatformInit", OtherModuleEntry),
                  BootStep::Install(PpiKind::MasterBootMode)});
  EXPECT_EQ(M.Platform.Pcd8(PcdNvmeRecoverySupported), 1);
  EXPECT_EQ(DispatchedCount(M.Platform), 1U);
  EXPECT_EQ(SeedHobCount(M.Platform), 1U);
  EXPECT_TRUE(M.Platform.FaultList().empty());

  // Slot 0 holds the last entry (PlatformInit, GUID 79C75897-...), stamped 12/22 15:04.
  const auto& Bank = M.Platform.Machine().Ports().Bank();
  // The GUID's first field is stored most significant byte first, as printed, not in its
  // little-endian memory order.
  EXPECT_EQ(Bank[0xA0], 0x79);
  EXPECT_EQ(Bank[0xA1], 0xC7);
  EXPECT_EQ(Bank[0xA2], 0x58);
  EXPECT_EQ(Bank[0xA3], 0x97);
  EXPECT_EQ(Bank[0xA5], 12);
  // The day takes the upper five bits and the hour's high bits the lower three: 22 << 3 is 176,
  // plus 15 >> 2 = 3, gives 0xB3.
  EXPECT_EQ(Bank[0xA6], static_cast<uint8_t>((22 << 3) + ((15 >> 2) & 7)));
  // The hour's low two bits sit above the six-bit minute: 960 + 4 = 964, cut to a byte, is 0xC4.
  EXPECT_EQ(Bank[0xA7], static_cast<uint8_t>((15 << 6) + 4));
  EXPECT_EQ(Bank[kTraceFlagIndex], 1) << "the PEI-core entry initialised the history";
}

struct BootCase {
  const char* Name;
  std::function<void(ModulePlatform&)> Setup;
  uint8_t Level;
  bool SeedHob;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const BootCase& C, std::ostream* Os) { *Os << C.Name; }

class ModuleBootLevels : public ::testing::TestWithParam<BootCase> {};

// Setup must alter the platform before the module runs, since the level is decided from that
// state. Success is expected even at levels 0 and 3, where no notification is dispatched.
TEST_P(ModuleBootLevels, LevelNotificationAndHob) {
  const BootCase& Case = GetParam();
  ModulePlatform M;
  Case.Setup(M);
  M.InstallOthers();
  EXPECT_EQ(M.RunModule(), EFI_SUCCESS);
  M.Platform.InstallPpi(PpiKind::MasterBootMode);
  EXPECT_EQ(M.Platform.Pcd8(PcdNvmeRecoverySupported), Case.Level);
  EXPECT_EQ(DispatchedCount(M.Platform), Case.SeedHob ? 1U : 0U);
  EXPECT_EQ(SeedHobCount(M.Platform), Case.SeedHob ? 1U : 0U);
  EXPECT_TRUE(M.Platform.FaultList().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ModuleBootLevels,
    ::testing::Values(
        BootCase{"Level1", [](ModulePlatform&) {}, 1, true},
        BootCase{"Level2",
                 [](ModulePlatform& M) { M.Platform.RemoveVariable(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid); },
                 2, true},
        BootCase{"Level0", [](ModulePlatform& M) { M.Platform.RemoveVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid); },
                 0, false},
        BootCase{"Level3", [](ModulePlatform& M) { M.Platform.SetMsr(kMsrBrandIdentity, 0); }, 3, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ModuleBoot, MasterBootModeInstalledBeforeTheModuleDispatchesAfterItReturns) {
  ModulePlatform M;
  M.InstallOthers();
  // The PPI exists before the module registers for it; a count of one shows it is neither missed
  // nor handled twice.
  M.Platform.InstallPpi(PpiKind::MasterBootMode);
  EXPECT_EQ(M.RunModule(), EFI_SUCCESS);
  EXPECT_EQ(DispatchedCount(M.Platform), 1U);
  EXPECT_EQ(SeedHobCount(M.Platform), 1U);
  // The notification ran after the module's last message.
  EXPECT_EQ(M.Messages().back(), Info("PeiHeciGetBiosSeed(): Start\r\n"));
}

}  // namespace
}  // namespace peim::test
