// One default level-1 boot on the simulated platform, for counting its
// instructions under callgrind: the PEI core's entry, the variable, PCD and
// HECI PPIs, the module's entry, another module's entry, then the Master Boot
// Mode PPI and with it the seed callback. Exits 1 unless the boot published
// level 1 and the seed HOB without a platform fault.
#include <cstdio>
#include <vector>

#include "include/debug_print.h"
#include "policy/module_guids.h"
#include "policy/recovery_policy.h"
#include "seed/bios_seed.h"
#include "sim/csme.h"
#include "sim/sim_platform.h"

namespace {

using peim::sim::BootStep;
using peim::sim::PpiKind;

constexpr uint64_t kCoreCapabilitiesWithBrand = 1U << 11;
constexpr uint64_t kBrandAllowing = 1U << 3;
constexpr uint32_t kAttributes = 0x7;
constexpr size_t kOptionOffset = 2;
constexpr size_t kInfoOffset = 8;
// 8592D347-FE37-4897-88CA-E9C9CBBF4888 (PEI core) and 7E2DADD1-8563-4A84-A66F-3C6647985DBF.
constexpr EFI_GUID kPeiCoreGuid = {0x8592D347, 0xFE37, 0x4897, {0x88, 0xCA, 0xE9, 0xC9, 0xCB, 0xBF, 0x48, 0x88}};
constexpr EFI_GUID kPlatformInitGuid = {0x7E2DADD1, 0x8563, 0x4A84, {0xA6, 0x6F, 0x3C, 0x66, 0x47, 0x98, 0x5D, 0xBF}};

EFI_STATUS EFIAPI PeiCoreEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  DebugPrint(DEBUG_INFO, "PEICORE.ENTRY([%g])\n", &kPeiCoreGuid);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PlatformInitEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  DebugPrint(DEBUG_INFO, "%a.ENTRY([%g])\n", "PlatformInitPei", &kPlatformInitGuid);
  return EFI_SUCCESS;
}

// The boot itself, kept in a function of its own so that callgrind can report
// its inclusive count apart from the process around it.
__attribute__((noinline)) void RunDefaultBoot(peim::sim::SimPlatform& Platform, peim::sim::Csme& Csme) {
  Platform.Run({BootStep::Run("PeiCore", PeiCoreEntry), BootStep::Install(PpiKind::ReadOnlyVariable),
                BootStep::Install(PpiKind::DynamicPcd), BootStep::Install(gHeciControlPpiGuid, Csme.Ppi()),
                BootStep::Run("NvmeRecoveryPei", _ModuleEntryPoint),
                BootStep::Run("PlatformInitPei", PlatformInitEntry), BootStep::Install(PpiKind::MasterBootMode)});
}

}  // namespace

int main() {
  peim::sim::SimPlatform Platform;
  peim::sim::Csme Csme;
  Platform.SetMsr(kMsrCoreCapabilities, kCoreCapabilitiesWithBrand);
  Platform.SetMsr(kMsrBrandIdentity, kBrandAllowing);
  std::vector<uint8_t> Hii(24, 0);
  Hii[kOptionOffset] = 1;
  std::vector<uint8_t> Info(16, 0);
  Info[kInfoOffset] = 1;
  Platform.AddVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid, kAttributes, Hii);
  Platform.AddVariable(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, kAttributes, Info);
  Platform.SetPcd8(PcdNvmeRecoverySupported, 0);
  Platform.Machine().Ports().SetDateTime(2024, 3, 15, 9, 30, 0);

  RunDefaultBoot(Platform, Csme);

  const bool Level1 = Platform.Pcd8(PcdNvmeRecoverySupported) == 1;
  const bool SeedHob = !peim::sim::FindGuidHobs(Platform.WalkHobs(), gBiosSeedHobGuid).empty();
  const bool NoFault = Platform.FaultList().empty();
  std::printf("boot_once: level %d, seed HOB %s, %s\n", Platform.Pcd8(PcdNvmeRecoverySupported).value_or(0xFF),
              SeedHob ? "published" : "missing", NoFault ? "no fault" : "FAULT");
  return Level1 && SeedHob && NoFault ? 0 : 1;
}
