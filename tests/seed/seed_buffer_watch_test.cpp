// The seed buffers checked where they lie in the host build: the message
// buffer when PeiHeciGetBiosSeed returns, the request block and the seed
// record when the notify returns, whichever way the module is called and
// whatever the CSME answers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "sim/painted_stack.h"
#include "sim/seed_watch.h"
#include "sim/sim_text.h"
#include "tests/support/module_platform.h"

namespace peim::test {
namespace {

using sim::CsmeBehaviour;

std::string FaultText(ModulePlatform& P) {
  std::string Text;
  for (const auto& Fault : P.Platform.FaultList()) Text += Fault.Kind + ": " + Fault.Detail + "\n";
  return Text;
}

enum class Way { Request, CallbackByName, Dispatched };

struct WatchCase {
  CsmeBehaviour Behaviour;
  Way How;
};

void RunOnce(ModulePlatform& P, Way How) {
  sim::PaintedStack Stack;
  const auto Activation = P.Platform.Activate();
  switch (How) {
    case Way::Request: {
      const BIOS_SEED_REQUEST_DATA Block{1, 1, {0x4F, 0, 0, 0}, {}};
      alignas(4) uint8_t Word[4], Bytes6[6], Bytes64[64];
      Stack.Run([&] { PeiHeciGetBiosSeed(&Block, reinterpret_cast<UINT32*>(Word), Bytes6, Bytes64); });
      break;
    }
    case Way::CallbackByName:
      Stack.Run([] { BiosSeedNotifyCallback(nullptr, nullptr, nullptr); });
      break;
    case Way::Dispatched:
      // As peisim boots: no painted stack, the Foundation dispatches the notify.
      P.RunModule();
      P.Platform.InstallPpi(sim::PpiKind::MasterBootMode);
      break;
  }
}

std::string WayName(Way How) {
  switch (How) {
    case Way::Request:
      return "Request";
    case Way::CallbackByName:
      return "CallbackByName";
    case Way::Dispatched:
      break;
  }
  return "Dispatched";
}

void PrintTo(const WatchCase& C, std::ostream* Os) {
  *Os << WayName(C.How) << ", " << sim::CsmeBehaviourName(C.Behaviour);
}

class SeedBufferWatch : public ::testing::TestWithParam<WatchCase> {};

// The module zeroes every copy on every path: no check reports a byte.
TEST_P(SeedBufferWatch, NoFaultOnAnyPath) {
  ModulePlatform P;
  P.InstallOthers();
  P.Csme.SetBehaviour(GetParam().Behaviour);
  RunOnce(P, GetParam().How);
  ASSERT_FALSE(P.Csme.Calls().empty()) << "the exchange took place";
  EXPECT_EQ(FaultText(P), "");
}

std::vector<WatchCase> WatchCases() {
  std::vector<WatchCase> Cases;
  for (const Way How : {Way::Request, Way::CallbackByName, Way::Dispatched}) {
    for (const auto Behaviour :
         {CsmeBehaviour::Normal, CsmeBehaviour::WarningStatus, CsmeBehaviour::ErrorStatus,
          CsmeBehaviour::ResponseFlagClear, CsmeBehaviour::ShortResponse, CsmeBehaviour::PartialThenError}) {
      Cases.push_back({Behaviour, How});
    }
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Behaviours, SeedBufferWatch, ::testing::ValuesIn(WatchCases()), [](const auto& Info) {
  std::string Name = sim::CsmeBehaviourName(Info.param.Behaviour);
  std::erase(Name, '-');
  return WayName(Info.param.How) + "_" + Name;
});

// A notify of the test's own that requests the seed and leaves its request
// block and record as they are: the check at its return names both, at
// their addresses, worded as the emulator words it for the image.
struct ProbeLocals {
  BIOS_SEED_REQUEST_DATA* Block = nullptr;
  BIOS_SEED_HOB_DATA* Record = nullptr;
};
ProbeLocals g_probe;

[[gnu::noinline]] EFI_STATUS EFIAPI LeavingNotify(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  BIOS_SEED_REQUEST_DATA Block{1, 1, {0x4F, 0, 0, 0}, {}};
  alignas(4) BIOS_SEED_HOB_DATA Record{};
  g_probe = {&Block, &Record};
  return PeiHeciGetBiosSeed(&Block, reinterpret_cast<UINT32*>(Record.SeedWord), Record.SeedBytes6, Record.SeedBytes64);
}

TEST(SeedBufferWatchProbe, LocalsLeftByTheNotifyAreReported) {
  ModulePlatform P;
  P.InstallOthers();
  std::array<uint8_t, sim::kSeedMaterialSize> Material;
  for (size_t I = 0; I < Material.size(); ++I) Material[I] = static_cast<uint8_t>(0x80 | I);
  P.Csme.SetSeedMaterial(Material);
  {
    const auto Activation = P.Platform.Activate();
    ASSERT_EQ(sim::CallWatchedNotify("probe", &LeavingNotify, nullptr, nullptr, nullptr), EFI_SUCCESS);
  }
  const std::string Block =
      sim::StringPrintf("0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_probe.Block)));
  const std::string Record =
      sim::StringPrintf("0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_probe.Record)));
  EXPECT_EQ(FaultText(P), "seed-buffer: probe returned: 3 of the 54 bytes of the request block at " + Block +
                              " are not zero (byte 0 is 0x01)\n"
                              "seed-buffer: probe returned: 74 of the 78 bytes of the seed record at " +
                              Record + " are not zero (byte 4 is 0x80)\n");
}

// A failed request leaves nothing due: the notify's locals are not judged.
TEST(SeedBufferWatchProbe, FailedRequestLeavesNothingToJudge) {
  ModulePlatform P;
  P.InstallOthers();
  P.Csme.SetBehaviour(CsmeBehaviour::ErrorStatus);
  {
    const auto Activation = P.Platform.Activate();
    EXPECT_EQ(sim::CallWatchedNotify("probe", &LeavingNotify, nullptr, nullptr, nullptr), EFI_DEVICE_ERROR);
  }
  EXPECT_EQ(FaultText(P), "");
}

}  // namespace
}  // namespace peim::test
