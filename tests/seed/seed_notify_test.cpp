// The seed notify callback: the HOB it publishes, its failure paths, and the
// seed hygiene of the memory it ran on, measured exactly by a differential:
// the callback runs twice from the same state, with seed material s and ~s.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sim/painted_stack.h"
#include "sim/seed_residue.h"
#include "tests/support/module_platform.h"

namespace peim::test {
namespace {

using sim::CsmeBehaviour;

struct CallbackRun {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<sim::HobView> SeedHobs;
};

void WriteAll(int Fd, const void* Data, size_t Size) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  while (Size > 0) {
    const ssize_t Done = write(Fd, Bytes, Size);
    if (Done <= 0) _exit(2);
    Bytes += Done;
    Size -= static_cast<size_t>(Done);
  }
}

bool ReadAll(int Fd, void* Data, size_t Size) {
  auto* Bytes = static_cast<uint8_t*>(Data);
  while (Size > 0) {
    const ssize_t Done = read(Fd, Bytes, Size);
    if (Done <= 0) return false;
    Bytes += Done;
    Size -= static_cast<size_t>(Done);
  }
  return true;
}

// The regions compared, sized as the platform and the stack have them: the
// painted stack, the HOB memory and the CMOS bank.
std::vector<sim::ComparedMemory> Regions(ModulePlatform& P, const sim::PaintedStack& Stack) {
  return {{"stack", std::vector<uint8_t>(Stack.Bytes().size()), {}},
          {"HOB memory", std::vector<uint8_t>(P.Platform.Foundation().Hobs().MemorySize()), {}},
          {"CMOS bank", std::vector<uint8_t>(P.Platform.Machine().Ports().Bank().size()), {}}};
}

// Body runs on Stack with the CSME's seed material set to Material, in a
// forked child of this process, and Out receives the regions as the child
// left them. Both runs of a differential are forked from the very same state
// (the parent allocates nothing between them), heap and stack addresses
// included: only the seed differs. Prelude, when given, runs just before the
// painted stack is entered.
bool RunInChild(ModulePlatform& P, sim::PaintedStack& Stack, const sim::SeedMaterial& Material,
                const std::function<void()>& Body, void (*Prelude)(const sim::SeedMaterial&),
                std::vector<sim::ComparedMemory>& Out) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return false;
  std::fflush(nullptr);
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    P.Csme.SetSeedMaterial(Material);
    {
      const auto Activation = P.Platform.Activate();
      if (Prelude != nullptr) Prelude(Material);
      Stack.Run(Body);
    }
    const sim::HobList& Hobs = P.Platform.Foundation().Hobs();
    WriteAll(Pipe[1], Stack.Bytes().data(), Stack.Bytes().size());
    WriteAll(Pipe[1], Hobs.Start(), Hobs.MemorySize());
    WriteAll(Pipe[1], P.Platform.Machine().Ports().Bank().data(), P.Platform.Machine().Ports().Bank().size());
    _exit(0);
  }
  close(Pipe[1]);
  bool Complete = Child > 0;
  for (auto& Memory : Out) Complete = Complete && ReadAll(Pipe[0], Memory.Bytes.data(), Memory.Bytes.size());
  close(Pipe[0]);
  int ChildStatus = 0;
  if (Child > 0) waitpid(Child, &ChildStatus, 0);
  return Complete && WIFEXITED(ChildStatus) && WEXITSTATUS(ChildStatus) == 0;
}

// Every byte that differs between the runs with s and ~s: seed residue.
std::vector<sim::ResidueByte> SeedDifferential(ModulePlatform& P, const std::function<void()>& Body,
                                               void (*Prelude)(const sim::SeedMaterial&) = nullptr) {
  sim::PaintedStack Stack;
  // One variable for both materials: the callee-saved registers that carry
  // into the painted stack hold the same addresses in both runs.
  sim::SeedMaterial Material = P.Csme.SeedMaterial();
  auto WithSeed = Regions(P, Stack);
  auto WithComplement = Regions(P, Stack);
  bool Ran = RunInChild(P, Stack, Material, Body, Prelude, WithSeed);
  Material = sim::ComplementOf(Material);
  Ran = Ran && RunInChild(P, Stack, Material, Body, Prelude, WithComplement);
  EXPECT_TRUE(Ran) << "a run of the differential failed";
  if (!Ran) return {};
  WithSeed[1].Excluded = sim::SeedHobRanges(WithSeed[1].Bytes);
  WithComplement[1].Excluded = sim::SeedHobRanges(WithComplement[1].Bytes);
  return sim::FindSeedResidue(WithSeed, WithComplement);
}

void RunCallback() { BiosSeedNotifyCallback(nullptr, nullptr, nullptr); }

class SeedCallback : public ::testing::Test {
 protected:
  void SetUp() override { M.InstallOthers(); }

  CallbackRun Run() {
    CallbackRun Result;
    {
      const auto Activation = M.Platform.Activate();
      Stack.Run([&] { Result.Status = BiosSeedNotifyCallback(nullptr, nullptr, nullptr); });
    }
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

// The request the callback sends, byte for byte as the CSME documents it.
TEST_F(SeedCallback, SendsTheDocumentedRequestBlock) {
  ASSERT_EQ(Run().Status, EFI_SUCCESS);
  ASSERT_EQ(M.Csme.Calls().size(), 1U);
  std::vector<uint8_t> Expected = {0xF0, 0x23, 0x00, 0x00, 0x01, 0x01, 0x4F, 0x00, 0x00, 0x00};
  Expected.resize(59, 0x00);
  EXPECT_EQ(M.Csme.Calls()[0].Request, Expected);
  EXPECT_TRUE(M.Csme.Calls()[0].Mismatches.empty());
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
    {
      const auto Activation = P.Platform.Activate();
      EXPECT_EQ(BiosSeedNotifyCallback(nullptr, nullptr, nullptr), EFI_SUCCESS);
    }
    EXPECT_EQ(P.Messages().size(), 1U);
    const auto Residue = SeedDifferential(P, RunCallback);
    EXPECT_TRUE(Residue.empty()) << "locals zeroed; residue: " << sim::DescribeResidue(Residue);
  }
}

// Seed hygiene: on every path, with every CSME behaviour and also when the
// CSME returns with seed bytes in the volatile registers, no byte of the
// stack, the HOB memory outside the seed HOB or the CMOS bank depends on
// the seed.
struct HygieneCase {
  CsmeBehaviour Behaviour;
  bool SeedInRegisters;
};

class SeedHygiene : public ::testing::TestWithParam<HygieneCase> {};

TEST_P(SeedHygiene, NoByteDependsOnTheSeed) {
  ModulePlatform P;
  P.InstallOthers();
  P.Csme.SetBehaviour(GetParam().Behaviour);
  P.Csme.SetLeavesSeedInRegisters(GetParam().SeedInRegisters);
  const auto Residue = SeedDifferential(P, RunCallback);
  EXPECT_TRUE(Residue.empty()) << Residue.size() << " bytes: " << sim::DescribeResidue(Residue);
}

std::vector<HygieneCase> HygieneCases() {
  std::vector<HygieneCase> Cases;
  for (const bool Registers : {false, true}) {
    for (const auto Behaviour :
         {CsmeBehaviour::Normal, CsmeBehaviour::WarningStatus, CsmeBehaviour::OtherGroupBits,
          CsmeBehaviour::ErrorStatus, CsmeBehaviour::ResponseFlagClear, CsmeBehaviour::OtherCommand,
          CsmeBehaviour::NonZeroResult, CsmeBehaviour::ShortResponse, CsmeBehaviour::PartialThenError,
          CsmeBehaviour::ByteLoopCopy, CsmeBehaviour::SeedInRegisters}) {
      Cases.push_back({Behaviour, Registers});
    }
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(EveryBehaviour, SeedHygiene, ::testing::ValuesIn(HygieneCases()), [](const auto& Info) {
  std::string Name = sim::CsmeBehaviourName(Info.param.Behaviour);
  std::erase(Name, '-');
  return Name + (Info.param.SeedInRegisters ? "_registers" : "");
});

// One seed byte left in a frame of module-like code. Not instrumented, so that
// its frame lies on the stack it runs on (as the module's are built to) even
// when the sanitizer keeps the test's own frames elsewhere.
[[gnu::noinline, gnu::no_sanitize_address]] void LeaveOneSeedByte(const sim::SeedMaterial& Material) {
  volatile uint8_t Local[16] = {};
  Local[7] = Material[10];
  (void)Local[7];
}

// The differential sees a single byte of seed material left behind.
TEST(SeedHygieneProbe, DifferentialFindsOnePlantedByte) {
  ModulePlatform P;
  const auto Residue = SeedDifferential(P, [&] { LeaveOneSeedByte(P.Csme.SeedMaterial()); });
  ASSERT_EQ(Residue.size(), 1U) << sim::DescribeResidue(Residue);
  EXPECT_EQ(Residue[0].Region, "stack");
  EXPECT_EQ(Residue[0].WithSeed, static_cast<uint8_t>(~Residue[0].WithComplement));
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
  ModulePlatform P;
  EFI_STATUS(EFIAPI* volatile Member)(void (*)()) = &EfiapiMember;
  // Seed bytes in xmm6 as the painted stack is entered: host data of the kind
  // the simulator's own code may leave there.
  const auto Residue = SeedDifferential(
      P, [&] { Member(&HostWork); },
      [](const sim::SeedMaterial& Material) {
        asm volatile("movdqu (%0), %%xmm6" ::"r"(Material.data()) : "xmm6", "memory");
      });
  EXPECT_TRUE(Residue.empty()) << sim::DescribeResidue(Residue);
}

}  // namespace
}  // namespace peim::test
