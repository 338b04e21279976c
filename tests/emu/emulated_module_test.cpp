// The fixture image on the emulated machine: its normal path through the IDT,
// the services, the variable, PCD and HECI PPIs, RDMSR, the CMOS ports and a
// dispatch notify; and each kind of misbehaviour stopped as a fault naming the
// instruction, with the stack measured and seed residue found by a differential.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>

#include "emu/emulated_module.h"
#include "sim/hob_walk.h"
#include "tests/emu/fixture_image.h"

namespace peim::emu {
namespace {

using testing::ConfigureFixturePlatform;
using testing::FixtureImage;

class EmulatedFixture : public ::testing::Test {
 protected:
  std::unique_ptr<EmulatedModule> Load(FixtureMode Mode = FixtureMode::Normal) {
    EmulatedModuleConfig Config;
    Config.ImageName = "fixture";
    Config.FileHandle = static_cast<uint64_t>(Mode);
    Config.KeepMemory = true;
    std::string Error;
    auto Module = EmulatedModule::Create(Platform, FixtureImage(), Config, Error);
    EXPECT_TRUE(Module) << Error;
    return Module;
  }

  std::vector<std::string> FaultKinds() {
    std::vector<std::string> Kinds;
    for (const auto& Fault : Platform.FaultList()) Kinds.push_back(Fault.Kind);
    return Kinds;
  }

  sim::SimPlatform Platform;
  sim::Csme Engine;
};

TEST_F(EmulatedFixture, NormalPathReachesThePlatformThroughTheRealConventions) {
  ConfigureFixturePlatform(Platform, Engine);
  auto Module = Load();
  ASSERT_TRUE(Module);
  const EFI_STATUS Status = Platform.RunModule("fixture", EmulatedModule::Entry());

  EXPECT_EQ(Status, kFixtureStatusBase + testing::kFixtureCmosValue);
  EXPECT_EQ(Platform.Machine().Ports().Bank()[kFixtureCmosIndex], testing::kFixtureCmosValue);
  EXPECT_EQ(Platform.Pcd8(kFixturePcdToken), testing::kFixtureCmosValue);
  EXPECT_EQ(Platform.Machine().Msrs().Reads(), std::vector<uint32_t>{kFixtureMsr});
  ASSERT_EQ(Platform.Log().Variables().size(), 1u);
  EXPECT_EQ(Platform.Log().Variables()[0].Name, u"FixtureVar");
  EXPECT_EQ(Platform.Log().Variables()[0].Status, EFI_SUCCESS);
  ASSERT_EQ(Platform.Log().Notifications().size(), 1u);
  EXPECT_EQ(Platform.Log().Notifications()[0].Kind, sim::NotifyEventKind::Registered);
  EXPECT_TRUE(Engine.Calls().empty());

  // The dispatch notify runs once the Master Boot Mode PPI is installed.
  Platform.InstallPpi(sim::PpiKind::MasterBootMode);
  ASSERT_EQ(Engine.Calls().size(), 1u);
  const sim::CsmeCall& Call = Engine.Calls()[0];
  EXPECT_EQ(Call.Args[0], reinterpret_cast<uint64_t>(Engine.Ppi()));  // This: the host PPI behind the mirror
  EXPECT_EQ(Call.Args[4], 3u);
  EXPECT_EQ(Call.Args[5], 0u);
  EXPECT_EQ(Call.Args[6], 7u);
  EXPECT_EQ(Call.Args[7], Call.Args[9]);  // one stack buffer for request and response
  EXPECT_EQ(Call.Args[8], kFixtureRequestSize);
  EXPECT_EQ(Call.Args[11], 0u);
  EXPECT_EQ(Call.Args[12], 0u);
  EXPECT_EQ(Call.ResponseLengthIn, kFixtureMessageSize);
  EXPECT_GE(Call.Args[7], Module->StackTop() - 64 * 1024);
  EXPECT_LT(Call.Args[7], Module->StackTop());

  const auto Hobs = sim::FindGuidHobs(Platform.WalkHobs(), testing::kFixtureHobGuid);
  ASSERT_EQ(Hobs.size(), 1u);
  const auto Response = Engine.ValidResponse();
  ASSERT_EQ(Hobs[0].GuidData().size(), 80u);  // 24 + 78 bytes, rounded up to 8
  EXPECT_TRUE(std::equal(Response.begin(), Response.end(), Hobs[0].GuidData().begin()));

  EXPECT_TRUE(Platform.FaultList().empty()) << Platform.FaultList()[0].Detail;
  const ImageMeasurements& Figures = Module->Measurements();
  ASSERT_EQ(Figures.Calls.size(), 2u);
  EXPECT_EQ(Figures.Calls[0].What, "entry");
  EXPECT_EQ(Figures.Calls[1].What, "notify 7408D748-FC8C-4EE6-9288-C4BEC092A410");
  for (const auto& Measured : Figures.Calls) {
    EXPECT_GT(Measured.Instructions, 20u);
    EXPECT_GT(Measured.PeakStack, 8u);  // beyond the return address
    // No red zone: nothing is written below RSP, though a frame may reserve
    // space (a shadow area for calls) that it never writes.
    EXPECT_LE(Measured.Stack.Painted, Measured.Stack.StackPointer);
    EXPECT_EQ(Measured.PeakStack, Measured.Stack.StackPointer);
    EXPECT_LT(Measured.PeakStack, kStackBudget);
    EXPECT_EQ(Measured.MemoryAfter.size(), 3u);
  }
}

struct FaultCase {
  const char* Name;
  FixtureMode Mode;
  const char* Kind;    // platform fault kind
  const char* Detail;  // part of its text
};

void PrintTo(const FaultCase& C, std::ostream* Os) { *Os << C.Name; }

const FaultCase kFaults[] = {
    {"WriteToOwnReadOnlyData", FixtureMode::WriteImage, "emu-write-protected", "write to read-only memory"},
    {"ReadUnmapped", FixtureMode::ReadUnmapped, "emu-unmapped-read", "0x10 (unmapped)"},
    {"WriteServicesTable", FixtureMode::WriteServices, "emu-write-protected", "(platform tables)"},
    {"MissingMsr", FixtureMode::MissingMsr, "emu-msr-gp", "RDMSR 0x1234 raised #GP"},
    {"ExecuteReadOnlyData", FixtureMode::ExecuteData, "emu-execute-data", "in .rdata"},
    {"CalleeSavedRegisterLost", FixtureMode::ClobberRbx, "emu-abi", "callee-saved register RBX"},
    {"ServiceOutputOutsideTheStack", FixtureMode::OutputIntoImage, "emu-bad-pointer", "LocatePpi Ppi: 8 bytes at 0x"},
    {"CallbackNotifyInsideAService", FixtureMode::CallbackNotify, "emu-nested-call", "cannot nest runs"},
};

class EmulatedFault : public EmulatedFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EmulatedFault, StopsTheRunAndNamesTheInstruction) {
  auto Module = Load(GetParam().Mode);
  ASSERT_TRUE(Module);
  if (GetParam().Mode == FixtureMode::CallbackNotify) Platform.InstallPpi(sim::PpiKind::ReadOnlyVariable);
  if (GetParam().Mode == FixtureMode::ClobberRbx) {
    // The misbehaving function is a notify: it runs from the dispatcher.
    EXPECT_EQ(Platform.RunModule("fixture", EmulatedModule::Entry()), EFI_SUCCESS);
    Platform.InstallPpi(sim::PpiKind::MasterBootMode);
    ASSERT_EQ(Platform.Log().Notifications().size(), 2u);
    EXPECT_EQ(Platform.Log().Notifications()[1].Status, kEmulationFaultStatus);
  } else {
    EXPECT_EQ(Platform.RunModule("fixture", EmulatedModule::Entry()), kEmulationFaultStatus);
  }
  const sim::PlatformFault* Found = nullptr;
  for (const auto& Fault : Platform.FaultList()) {
    if (Fault.Kind == GetParam().Kind) Found = &Fault;
  }
  ASSERT_NE(Found, nullptr) << ::testing::PrintToString(FaultKinds());
  EXPECT_NE(Found->Detail.find(GetParam().Detail), std::string::npos) << Found->Detail;
  if (GetParam().Mode != FixtureMode::ClobberRbx) {
    EXPECT_NE(Found->Detail.find("instruction at 0x"), std::string::npos) << Found->Detail;
    EXPECT_NE(Found->Detail.find("(fixture+0x"), std::string::npos) << Found->Detail;
  }
  ASSERT_FALSE(Module->Measurements().Calls.empty());
  EXPECT_TRUE(Module->Measurements().Calls.back().Faulted);
}

INSTANTIATE_TEST_SUITE_P(Misbehaviour, EmulatedFault, ::testing::ValuesIn(kFaults),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(EmulatedFixture, MissingMsrIsLoggedLikeTheHostBuildBeforeTheFault) {
  auto Module = Load(FixtureMode::MissingMsr);
  Platform.RunModule("fixture", EmulatedModule::Entry());
  EXPECT_EQ(Platform.Machine().Msrs().Reads(), std::vector<uint32_t>{kFixtureMissingMsr});
  const auto Kinds = FaultKinds();
  EXPECT_NE(std::find(Kinds.begin(), Kinds.end(), "msr-gp"), Kinds.end());
}

TEST_F(EmulatedFixture, PeakStackCountsEveryFrameOfADeepCall) {
  auto Module = Load(FixtureMode::DeepStack);
  Platform.RunModule("fixture", EmulatedModule::Entry());
  EXPECT_TRUE(Platform.FaultList().empty());
  const size_t Peak = Module->Measurements().PeakStack();
  EXPECT_GT(Peak, kFixtureDeepCalls * kFixtureDeepFrame);
  EXPECT_GT(Peak, kStackBudget);
  const StackFigure& Stack = Module->Measurements().Calls[0].Stack;
  EXPECT_LE(Stack.Painted, Stack.StackPointer);
  EXPECT_GE(Stack.Painted + 64, Stack.StackPointer);
}

// The figure is the larger of the two depths, and says why they differ. The
// entry's own frame is well below kShallow; the fixture reaches 2048 bytes
// further, by its stack pointer or by a write.
TEST_F(EmulatedFixture, StackFigureTakesTheDeeperOfPaintAndStackPointer) {
  constexpr size_t kShallow = 256;
  struct Case {
    FixtureMode Mode;
    bool PaintDeeper;
    const char* Disagreement;
  };
  const Case kCases[] = {
      {FixtureMode::ReserveStack, false, "bytes reserved below the deepest write"},
      {FixtureMode::WriteBelowStack, true, "bytes written below the lowest stack pointer"},
  };
  for (const Case& Expected : kCases) {
    SCOPED_TRACE(Expected.Disagreement);
    auto Module = Load(Expected.Mode);
    Platform.RunModule("fixture", EmulatedModule::Entry());
    const GuestCallStats& Call = Module->Measurements().Calls.back();
    const size_t Deep = Expected.PaintDeeper ? Call.Stack.Painted : Call.Stack.StackPointer;
    const size_t Shallow = Expected.PaintDeeper ? Call.Stack.StackPointer : Call.Stack.Painted;
    EXPECT_GT(Deep, kFixtureStackReach);
    EXPECT_LT(Shallow, kShallow);
    EXPECT_EQ(Call.PeakStack, Deep);
    EXPECT_NE(Call.Stack.Disagreement().find(Expected.Disagreement), std::string::npos) << Call.Stack.Disagreement();
  }
}

// The fixture's exchange left on the stack is residue, found byte by byte
// between a run with the seed and a run with its complement; the normal
// path, which zeroes the response, leaves none there. Both copy the response
// into a HOB of the fixture's own name, which is not the seed HOB: residue too.
TEST(EmulatedResidue, SeedLeftOnTheStackIsFoundAndZeroedSeedIsNot) {
  struct Row {
    FixtureMode Mode;
    size_t OnTheStack;
  };
  for (const Row& Case : {Row{FixtureMode::LeaveSeed, sim::kSeedMaterialSize}, Row{FixtureMode::Normal, 0}}) {
    std::vector<GuestCallStats> Runs[2];
    for (const bool Complement : {false, true}) {
      sim::SimPlatform Platform;
      sim::Csme Engine;
      ConfigureFixturePlatform(Platform, Engine);
      if (Complement) Engine.SetSeedMaterial(sim::ComplementOf(Engine.SeedMaterial()));
      EmulatedModuleConfig Config;
      Config.FileHandle = static_cast<uint64_t>(Case.Mode);
      Config.KeepMemory = true;
      std::string Error;
      auto Module = EmulatedModule::Create(Platform, FixtureImage(), Config, Error);
      ASSERT_TRUE(Module) << Error;
      Platform.RunModule("fixture", EmulatedModule::Entry());
      Platform.InstallPpi(sim::PpiKind::MasterBootMode);
      Runs[Complement] = Module->Measurements().Calls;
    }
    ASSERT_EQ(Runs[0].size(), Runs[1].size());
    std::map<std::string, size_t> Found;
    for (size_t I = 0; I < Runs[0].size(); ++I) {
      for (const auto& Byte : CallResidue(Runs[0][I], Runs[1][I])) ++Found[Byte.Region];
    }
    // LeaveSeed keeps the whole response on the stack: its 74 bytes of seed material.
    EXPECT_EQ(Found["stack"], Case.OnTheStack) << static_cast<int>(Case.Mode);
    EXPECT_EQ(Found["HOB memory"], sim::kSeedMaterialSize);
    EXPECT_EQ(Found["CMOS bank"], 0u);
  }
}

TEST_F(EmulatedFixture, UnservedPpiMembersReachTheHostTraps) {
  auto Module = Load(FixtureMode::CpuIo);
  EXPECT_EQ(Platform.RunModule("fixture", EmulatedModule::Entry()), EFI_UNSUPPORTED);
  const auto Kinds = FaultKinds();
  EXPECT_EQ(Kinds, std::vector<std::string>{"ppi-trap"});
}

TEST_F(EmulatedFixture, ThePlatformsServicesPointerSitsBelowTheGuestIdtBase) {
  auto Module = Load();
  // The IDT region holds the guest services pointer in its 8 bytes below the
  // base; the table it leads to has the Foundation's header and trap members.
  uint64_t Pointer = 0;
  bool Found = false;
  for (const auto& Region : Module->Cpu().Regions()) {
    if (Region.Name != "IDT") continue;
    std::memcpy(&Pointer, Region.Host + kPageSize - sizeof(uint64_t), sizeof(Pointer));
    Found = true;
  }
  ASSERT_TRUE(Found);
  EXPECT_EQ(Pointer, Module->GuestServices());
  const auto* Table = *reinterpret_cast<const EFI_PEI_SERVICES* const*>(Pointer);
  EXPECT_EQ(Table->Hdr.Signature, PEI_SERVICES_SIGNATURE);
  EXPECT_NE(Module->Describe(reinterpret_cast<uint64_t>(Table->LocatePpi)).find("trap: LocatePpi"), std::string::npos);
}

TEST(EmulatedModuleCreate, RefusesAnImageThatIsNotPe) {
  sim::SimPlatform Platform;
  const std::vector<uint8_t> NotAnImage(512, 0x90);
  std::string Error;
  EXPECT_EQ(EmulatedModule::Create(Platform, NotAnImage, {}, Error), nullptr);
  EXPECT_NE(Error.find("not a PE image"), std::string::npos) << Error;
}

}  // namespace
}  // namespace peim::emu
