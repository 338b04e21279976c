// A PEIM written for the tests runs on the simulated platform as the
// Foundation runs one: it locates the variable and PCD PPIs through the
// module's services access, reads a variable and a PCD, writes the PCD,
// registers a dispatch notification on the Master Boot Mode PPI, and its
// notify publishes a GUID HOB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/pei_services.h"
#include "scripted_module.h"
#include "sim/sim_platform.h"

namespace peim::sim {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// Runs a small PEIM through the simulated boot and follows one value through it. The entry reads
// option 3 from a variable, adds it to a PCD holding 4, and registers a notify; the notify later
// publishes the option and the new PCD value, 7, in a GUID HOB. Entry and notify share g_observed,
// which the fixture clears before each test, and Timeline() records the order in which they ran.
// The tests vary when the Master Boot Mode PPI arrives and which steps fail.
constexpr uint64_t kToken = 0x21;
// The GUID HOB struct is 24 bytes, an 8-byte header and a 16-byte name. With two data bytes that
// makes 26, and HOB lengths are multiples of 8, so the created HOB has length 32.
constexpr UINT16 kHobLength = sizeof(EFI_HOB_GUID_TYPE) + 2;  // name + two bytes, rounded to 32
constexpr EFI_GUID kVariableGuid = {0x54138729, 0xF65C, 0x489D, {0xAF, 0x32, 0xA9, 0x3B, 0xB6, 0xD0, 0xD7, 0x9C}};
constexpr EFI_GUID kHobName = {0x79C75897, 0x9BA4, 0x4D28, {0x9A, 0x05, 0x74, 0x8E, 0x53, 0x55, 0x57, 0x5D}};
constexpr char16_t kVariableName[] = u"TestOption";
constexpr size_t kVariableBuffer = 24;

// What the test PEIM saw, for the test to check.
struct Observed {
  // Statuses start as EFI_SUCCESS, so a skipped step reads as success; NotifyRuns and Timeline()
  // tell whether the notify ran.
  EFI_STATUS VariablePpi = EFI_SUCCESS;
  EFI_STATUS Variable = EFI_SUCCESS;
  UINT8 Option = 0;
  UINT8 PcdBefore = 0;
  EFI_STATUS PcdSet = EFI_SUCCESS;
  EFI_STATUS Notify = EFI_SUCCESS;
  EFI_STATUS Hob = EFI_SUCCESS;
  int NotifyRuns = 0;
};
// The entry and the notify are plain function pointers without a context argument, so what they
// saw is passed to the test through this global.
Observed g_observed;

// Locates the PPI afresh on each call, which adds one LocatePpi to the service log; the expected
// call list below counts on that. The dynamic PCD PPI has to be installed before.
UINT8 ReadPcd(UINTN Token) {
  void* Pcd = nullptr;
  LocatePpi(&kDynamicPcdPpiGuid, &Pcd);
  return reinterpret_cast<PCD_PPI_GET8>(static_cast<PCD_PPI*>(Pcd)->Members[kPcdPpiGet8Index])(Token);
}

EFI_STATUS WritePcd(UINTN Token, UINT8 Value) {
  void* Pcd = nullptr;
  LocatePpi(&kDynamicPcdPpiGuid, &Pcd);
  return reinterpret_cast<PCD_PPI_SET8>(static_cast<PCD_PPI*>(Pcd)->Members[kPcdPpiSet8Index])(Token, Value);
}

// Relies on the entry having stored Option already. It reads the PCD itself at notify time, so the
// HOB carries the value after the entry's write.
EFI_STATUS EFIAPI TestSeedNotify(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  ++g_observed.NotifyRuns;
  Timeline().push_back("notify");
  void* Hob = nullptr;
  g_observed.Hob = CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, kHobLength, &Hob);
  // CreateHob can report success and still give no HOB, as the injected failure below does, so the
  // pointer is tested as well as the status.
  if (EFI_ERROR(g_observed.Hob) || Hob == nullptr) return g_observed.Hob;
  auto* Bytes = static_cast<UINT8*>(Hob);
  std::memcpy(Bytes + offsetof(EFI_HOB_GUID_TYPE, Name), &kHobName, sizeof(kHobName));
  // The data follows the 24-byte struct: the option at byte 24, the PCD at byte 25. Bytes 26 to 31
  // are padding and are not written here.
  Bytes[sizeof(EFI_HOB_GUID_TYPE)] = g_observed.Option;
  Bytes[sizeof(EFI_HOB_GUID_TYPE) + 1] = ReadPcd(kToken);
  return EFI_SUCCESS;
}

// Static storage, because the notify may be dispatched long after the entry has returned. The
// terminate flag marks this descriptor as the last of its list.
constexpr EFI_PEI_NOTIFY_DESCRIPTOR kSeedNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kMasterBootModePpiGuid,
    &TestSeedNotify};

EFI_STATUS EFIAPI TestPeimEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  Timeline().push_back("module");
  void* Variables = nullptr;
  g_observed.VariablePpi = LocatePpi(&kReadOnlyVariable2PpiGuid, &Variables);
  // Without the variable PPI Option stays 0, and the entry goes on to write the PCD's old value
  // plus 0.
  if (!EFI_ERROR(g_observed.VariablePpi)) {
    auto* Ppi = static_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Variables);
    UINT8 Buffer[kVariableBuffer] = {};
    // Goes in as the capacity, 24, and comes back as the size of the data, 5 for the fixture's
    // variable.
    UINTN Size = sizeof(Buffer);
    g_observed.Variable = Ppi->GetVariable(Ppi, kVariableName, &kVariableGuid, nullptr, &Size, Buffer);
    g_observed.Option = Buffer[2];
  }
  g_observed.PcdBefore = ReadPcd(kToken);
  // The sum is an int and is cut back to one byte: 4 + 3 = 7 here, while a sum above 255 would
  // wrap.
  g_observed.PcdSet = WritePcd(kToken, static_cast<UINT8>(g_observed.PcdBefore + g_observed.Option));
  g_observed.Notify = NotifyPpi(&kSeedNotify);
  return EFI_SUCCESS;
}

class TestPeim : public ::testing::Test {
 protected:
  TestPeim() {
    ResetScaffolding();
    g_observed = Observed{};
    // Byte 2 of the variable is the option the entry picks out, so the other bytes are 0 to show a
    // read from the wrong place.
    Platform.AddVariable(kVariableName, kVariableGuid, kVariableDefaultAttributes, {0, 0, 3, 0, 0});
    Platform.SetPcd8(kToken, 4);
  }
  ~TestPeim() override { ResetScaffolding(); }

  SimPlatform Platform;
};

TEST_F(TestPeim, RunsThroughTheWholePlatformAndPublishesItsHobOnceTheBootModeIsKnown) {
  Platform.Run({BootStep::Install(PpiKind::ReadOnlyVariable), BootStep::Install(PpiKind::DynamicPcd),
                BootStep::Run("TestPeim", &TestPeimEntry)});
  EXPECT_THAT(Timeline(), ElementsAre("module"));
  EXPECT_TRUE(FindGuidHobs(Platform.WalkHobs(), kHobName).empty());

  // Installing the awaited PPI in a second Run dispatches the notify that the first Run left
  // registered.
  Platform.Run({BootStep::Install(PpiKind::MasterBootMode)});
  EXPECT_THAT(Timeline(), ElementsAre("module", "notify"));

  EXPECT_EQ(g_observed.VariablePpi, EFI_SUCCESS);
  EXPECT_EQ(g_observed.Variable, EFI_SUCCESS);
  EXPECT_EQ(g_observed.Option, 3);
  EXPECT_EQ(g_observed.PcdBefore, 4);
  EXPECT_EQ(g_observed.PcdSet, EFI_SUCCESS);
  EXPECT_EQ(g_observed.Notify, EFI_SUCCESS);
  EXPECT_EQ(g_observed.Hob, EFI_SUCCESS);
  EXPECT_EQ(Platform.Pcd8(kToken), 7);

  const HobWalk Walk = Platform.WalkHobs();
  ASSERT_TRUE(Walk.EndFound) << Walk.Error;
  const auto Hobs = FindGuidHobs(Walk, kHobName);
  ASSERT_EQ(Hobs.size(), 1u);
  EXPECT_EQ(Hobs[0].Length, 32);
  EXPECT_EQ(Hobs[0].GuidData()[0], 3);
  EXPECT_EQ(Hobs[0].GuidData()[1], 7);

  // What the logs tell: the calls in order, the variable read, the PCD
  // accesses and the notification's life.
  std::vector<std::string> Services;
  for (const auto& Call : Platform.Log().Services()) {
    if (Call.Caller == "TestPeim") Services.push_back(Call.Service);
  }
  // The first three lookups are for the variable PPI, ReadPcd and WritePcd. CreateHob and the last
  // LocatePpi come from the notify, whose calls are logged under the module that registered it.
  EXPECT_THAT(Services, ElementsAre("LocatePpi", "LocatePpi", "LocatePpi", "NotifyPpi", "CreateHob", "LocatePpi"));
  ASSERT_EQ(Platform.Log().Variables().size(), 1u);
  EXPECT_EQ(Platform.Log().Variables()[0].DataSizeIn, kVariableBuffer);
  EXPECT_EQ(Platform.Log().Variables()[0].DataSizeOut, 5u);
  // One read and one write by the entry, one read by the notify.
  EXPECT_EQ(Platform.Log().Pcds().size(), 3u);
  const auto& Notes = Platform.Log().Notifications();
  ASSERT_EQ(Notes.size(), 2u);
  EXPECT_EQ(Notes[0].Kind, NotifyEventKind::Registered);
  EXPECT_EQ(Notes[1].Kind, NotifyEventKind::Dispatched);
  EXPECT_TRUE(GuidEquals(Notes[1].Guid, kMasterBootModePpiGuid));
  EXPECT_EQ(Platform.Log().Modules().size(), 1u);
  EXPECT_TRUE(Platform.Faults().Empty()) << DescribeFaults(Platform.Faults());
}

// The PPI is already there when the entry registers, so no further install is needed. The kGuidA
// step that follows must not run the notify again.
TEST_F(TestPeim, WithTheBootModeKnownTheNotifyRunsRightAfterTheModule) {
  Platform.Run({BootStep::Install(PpiKind::MasterBootMode), BootStep::Install(PpiKind::ReadOnlyVariable),
                BootStep::Install(PpiKind::DynamicPcd), BootStep::Run("TestPeim", &TestPeimEntry),
                BootStep::Install(kGuidA, nullptr)});
  EXPECT_THAT(Timeline(), ElementsAre("module", "notify"));
  EXPECT_EQ(g_observed.NotifyRuns, 1);
  EXPECT_EQ(FindGuidHobs(Platform.WalkHobs(), kHobName).size(), 1u);
  EXPECT_TRUE(Platform.Faults().Empty()) << DescribeFaults(Platform.Faults());
}

TEST_F(TestPeim, InjectedFailuresReachTheModule) {
  // Failures are set before Run. An omitted PPI keeps its Install step in the list, but the module
  // then finds nothing.
  Platform.OmitPpi(PpiKind::ReadOnlyVariable);
  Platform.FailPcdSet(kToken, EFI_DEVICE_ERROR);
  Platform.CreateHobGivesNoHob();
  Platform.Run({BootStep::Install(PpiKind::ReadOnlyVariable), BootStep::Install(PpiKind::DynamicPcd),
                BootStep::Install(PpiKind::MasterBootMode), BootStep::Run("TestPeim", &TestPeimEntry)});
  EXPECT_EQ(g_observed.VariablePpi, EFI_NOT_FOUND);
  EXPECT_EQ(g_observed.PcdSet, EFI_DEVICE_ERROR);
  EXPECT_EQ(Platform.Pcd8(kToken), 4);
  EXPECT_EQ(g_observed.NotifyRuns, 1);
  EXPECT_EQ(g_observed.Hob, EFI_SUCCESS);  // success, but no HOB
  EXPECT_TRUE(FindGuidHobs(Platform.WalkHobs(), kHobName).empty());
  EXPECT_TRUE(Platform.Faults().Empty()) << DescribeFaults(Platform.Faults());
}

}  // namespace
}  // namespace peim::sim
