// The seed notify callback: the HOB it publishes, its failure paths, and the
// seed hygiene of the stack it ran on, measured by painting the stack first.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/painted_stack.h"
#include "tests/support/module_platform.h"

namespace peim::test {
namespace {

using sim::CsmeBehaviour;

struct CallbackRun {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<sim::HobView> SeedHobs;
  std::vector<size_t> Residue;
};

class SeedCallback : public ::testing::Test {
 protected:
  void SetUp() override { M.InstallOthers(); }

  CallbackRun Run() {
    CallbackRun Result;
    {
      const auto Activation = M.Platform.Activate();
      Stack.Run([&] { Result.Status = BiosSeedNotifyCallback(nullptr, nullptr, nullptr); });
    }
    const auto Material = M.Csme.SeedMaterial();
    Result.Residue = sim::FindResidue(Stack.Bytes(), Material);
    for (const auto& Hob : M.Platform.WalkHobs().Hobs) {
      if (Hob.IsGuidHob() && GuidEquals(Hob.Name(), gBiosSeedHobGuid)) Result.SeedHobs.push_back(Hob);
    }
    return Result;
  }

  ModulePlatform M;
  sim::PaintedStack Stack;
};

TEST_F(SeedCallback, PublishesOneHobWithTheRecord) {
  const CallbackRun R = Run();
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  ASSERT_EQ(R.SeedHobs.size(), 1U);
  const sim::HobView& Hob = R.SeedHobs[0];
  EXPECT_EQ(Hob.Type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Hob.Length, 104) << "102 rounded up to 8";
  const auto Calls = M.Platform.Log().CallsOf("CreateHob");
  ASSERT_EQ(Calls.size(), 1U);
  EXPECT_NE(Calls[0].Arguments.find("102"), std::string::npos) << Calls[0].Arguments;

  const auto Data = Hob.GuidData();
  ASSERT_GE(Data.size(), kSeedMessageSize);
  const auto Response = M.Csme.ValidResponse();
  EXPECT_EQ(std::vector<uint8_t>(Data.begin(), Data.begin() + 4), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(std::vector<uint8_t>(Data.begin() + 4, Data.begin() + kSeedMessageSize),
            std::vector<uint8_t>(Response.begin() + 4, Response.end()));
  EXPECT_EQ(M.Messages(), std::vector<Message>{Info("PeiHeciGetBiosSeed(): Start\r\n")});
}

TEST_F(SeedCallback, WarningStillPublishesAndReturnsSuccess) {
  M.Csme.SetBehaviour(CsmeBehaviour::WarningStatus);
  const CallbackRun R = Run();
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.SeedHobs.size(), 1U);
}

TEST_F(SeedCallback, FailedRequestReportsOnceAndCreatesNoHob) {
  struct Row {
    std::function<void(ModulePlatform&)> Setup;
    EFI_STATUS Status;
  };
  const Row Rows[] = {
      {[](ModulePlatform& P) { P.Csme.SetBehaviour(CsmeBehaviour::ResponseFlagClear); }, EFI_DEVICE_ERROR},
      {[](ModulePlatform& P) { P.Csme.SetBehaviour(CsmeBehaviour::ErrorStatus); }, EFI_DEVICE_ERROR},
  };
  for (const Row& Case : Rows) {
    ModulePlatform P;
    P.InstallOthers();
    Case.Setup(P);
    const auto Activation = P.Platform.Activate();
    EXPECT_EQ(BiosSeedNotifyCallback(nullptr, nullptr, nullptr), Case.Status);
    EXPECT_EQ(P.Messages(),
              (std::vector<Message>{Info("PeiHeciGetBiosSeed(): Start\r\n"), Error("Seed request is failed. \r\n")}));
    EXPECT_TRUE(P.Platform.Log().CallsOf("CreateHob").empty());
  }
}

TEST(SeedCallbackHeci, MissingHeciPpiReturnsNotFound) {
  ModulePlatform P;
  P.Platform.InstallPpi(sim::PpiKind::ReadOnlyVariable);
  const auto Activation = P.Platform.Activate();
  EXPECT_EQ(BiosSeedNotifyCallback(nullptr, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(P.Messages().back(), Error("Seed request is failed. \r\n"));
}

TEST_F(SeedCallback, CreateHobFailureOrNoHobIsSilentSuccess) {
  for (const bool NoHob : {false, true}) {
    ModulePlatform P;
    P.InstallOthers();
    if (NoHob) {
      P.Platform.CreateHobGivesNoHob();
    } else {
      P.Platform.FailCreateHob(EFI_OUT_OF_RESOURCES);
    }
    const auto Activation = P.Platform.Activate();
    sim::PaintedStack Painted;
    EFI_STATUS Status = EFI_DEVICE_ERROR;
    Painted.Run([&] { Status = BiosSeedNotifyCallback(nullptr, nullptr, nullptr); });
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(P.Messages().size(), 1U);
    EXPECT_TRUE(sim::FindResidue(Painted.Bytes(), P.Csme.SeedMaterial()).empty()) << "locals zeroed";
  }
}

// Seed hygiene: on every path, no 8 consecutive bytes of the seed material
// remain anywhere on the stack the module ran on. Meaningful only where the
// compiler is free to optimise the zeroing away, so it runs in optimised builds.
class SeedHygiene : public SeedCallback, public ::testing::WithParamInterface<CsmeBehaviour> {};

TEST_P(SeedHygiene, NoSeedMaterialLeftOnTheStack) {
#if !defined(__OPTIMIZE__)
  GTEST_SKIP() << "seed hygiene is measured in optimised builds";
#endif
  M.Csme.SetBehaviour(GetParam());
  const CallbackRun R = Run();
  EXPECT_GT(Stack.PeakDepth(), 0U);
  EXPECT_TRUE(R.Residue.empty()) << R.Residue.size() << " residue runs, first at stack offset "
                                 << (R.Residue.empty() ? 0 : R.Residue[0]);
}

INSTANTIATE_TEST_SUITE_P(EveryBehaviour, SeedHygiene,
                         ::testing::Values(CsmeBehaviour::Normal, CsmeBehaviour::WarningStatus,
                                           CsmeBehaviour::OtherGroupBits, CsmeBehaviour::ErrorStatus,
                                           CsmeBehaviour::ResponseFlagClear, CsmeBehaviour::OtherCommand,
                                           CsmeBehaviour::NonZeroResult, CsmeBehaviour::ShortResponse,
                                           CsmeBehaviour::PartialThenError),
                         [](const auto& Info) {
                           std::string Name = sim::CsmeBehaviourName(Info.param);
                           std::erase(Name, '-');
                           return Name;
                         });

// The residue scan itself must find material that is left behind.
TEST(SeedHygieneProbe, ScanFindsPlantedMaterial) {
  sim::Csme Csme;
  sim::PaintedStack Stack;
  const auto Material = Csme.SeedMaterial();
  Stack.Run([&] {
    volatile uint8_t Local[32];
    for (size_t I = 0; I < sizeof(Local); ++I) Local[I] = Material[10 + I];
  });
  EXPECT_FALSE(sim::FindResidue(Stack.Bytes(), Material).empty());
}

// An EFIAPI member that calls host code, as the platform's members do.
[[gnu::noinline]] void HostWork() { asm volatile("" ::: "memory"); }
EFI_STATUS EFIAPI EfiapiMember(void (*Host)()) {
  Host();
  return EFI_SUCCESS;
}

// The platform's EFIAPI members save xmm6-xmm15 on the stack the module runs
// on; whatever host data those registers carried in is not the module's.
TEST(SeedHygieneProbe, HostRegisterSavesAreNotResidue) {
  sim::Csme Csme;
  sim::PaintedStack Stack;
  const auto Material = Csme.SeedMaterial();
  EFI_STATUS(EFIAPI* volatile Member)(void (*)()) = &EfiapiMember;
  uint8_t Carried[16];
  std::memcpy(Carried, Material.data(), sizeof(Carried));
  asm volatile("movdqu (%0), %%xmm6" ::"r"(Carried) : "xmm6", "memory");
  Stack.Run([&] { Member(&HostWork); });
  EXPECT_TRUE(sim::FindResidue(Stack.Bytes(), Material).empty());
}

}  // namespace
}  // namespace peim::test
