// The PPI database through the services table: descriptor lists, several
// instances per GUID, the descriptor out-pointer, list validation.
#include <gtest/gtest.h>

#include <vector>

#include "scripted_module.h"
#include "sim/sim_platform.h"

namespace peim::sim {
namespace {

using namespace testing;

// Calls go through the services table, as a module would make them, but no module is running.
// Active follows Platform because it is initialized from it and has to be destroyed before it.
class PpiDatabaseTest : public ::testing::Test {
 protected:
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR* List) { return (*Services)->InstallPpi(Services, List); }
  // The service takes the descriptor out-pointer before the interface out-pointer, the reverse of
  // this helper, which lets tests leave the descriptor out.
  EFI_STATUS Locate(const EFI_GUID& Guid, UINTN Instance, void** Ppi, EFI_PEI_PPI_DESCRIPTOR** Descriptor = nullptr) {
    return (*Services)->LocatePpi(Services, &Guid, Instance, Descriptor, Ppi);
  }

  SimPlatform Platform;
  SimPlatform::Activation Active = Platform.Activate();
  const EFI_PEI_SERVICES** Services = Platform.Services();
  int First = 1, Second = 2, Third = 3;
};

TEST_F(PpiDatabaseTest, InstancesOfOneGuidComeInInstallationOrderWithTheirDescriptors) {
  // A kGuidB entry sits between the two kGuidA entries to show that instances are counted per
  // GUID: &Third is the third entry of the list but instance 1 of kGuidA.
  const EFI_PEI_PPI_DESCRIPTOR List[] = {
      {kPpi, &kGuidA, &First}, {kPpi, &kGuidB, &Second}, {kPpi | kEnd, &kGuidA, &Third}};
  ASSERT_EQ(Install(List), EFI_SUCCESS);

  struct Case {
    const EFI_GUID* Guid;
    UINTN Instance;
    void* Ppi;
    const EFI_PEI_PPI_DESCRIPTOR* Descriptor;
  };
  const Case Cases[] = {
      {&kGuidA, 0, &First, &List[0]}, {&kGuidA, 1, &Third, &List[2]}, {&kGuidB, 0, &Second, &List[1]}};
  for (const auto& C : Cases) {
    void* Ppi = nullptr;
    EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
    ASSERT_EQ(Locate(*C.Guid, C.Instance, &Ppi, &Descriptor), EFI_SUCCESS) << C.Instance;
    EXPECT_EQ(Ppi, C.Ppi);
    // The returned descriptor is the caller's own list entry, compared by address, so an installed
    // list has to outlive its use in the database.
    EXPECT_EQ(Descriptor, C.Descriptor);
  }

  // The pointer starts out non-null so that a failed lookup that wrote to it would be noticed.
  void* Untouched = &First;
  EXPECT_EQ(Locate(kGuidA, 2, &Untouched), EFI_NOT_FOUND);
  EXPECT_EQ(Untouched, &First);
  EXPECT_EQ(Locate(kGuidB, 1, &Untouched), EFI_NOT_FOUND);

  // A later installation becomes the next instance.
  const EFI_PEI_PPI_DESCRIPTOR Later = {kPpi | kEnd, &kGuidA, &Second};
  ASSERT_EQ(Install(&Later), EFI_SUCCESS);
  void* Ppi = nullptr;
  // Instance 2 was not found a moment ago; the new installation takes that number and leaves
  // instances 0 and 1 as they were.
  ASSERT_EQ(Locate(kGuidA, 2, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Ppi, &Second);
  EXPECT_TRUE(Platform.Faults().Empty()) << DescribeFaults(Platform.Faults());
}

TEST_F(PpiDatabaseTest, AListWithAnInvalidEntryIsRefusedWhole) {
  const EFI_PEI_PPI_DESCRIPTOR NoPpiFlag[] = {{kEnd, &kGuidA, &First}};
  // Here and in NotifyEntry a valid entry comes first, so a database that installed entries while
  // still checking the list would be left with one PPI.
  const EFI_PEI_PPI_DESCRIPTOR NullGuid[] = {{kPpi, &kGuidA, &First}, {kPpi | kEnd, nullptr, &Second}};
  const EFI_PEI_PPI_DESCRIPTOR NotifyEntry[] = {{kPpi, &kGuidA, &First}, {kCallback | kEnd, &kGuidA, &Second}};
  for (const EFI_PEI_PPI_DESCRIPTOR* List :
       {&NoPpiFlag[0], &NullGuid[0], &NotifyEntry[0], static_cast<const EFI_PEI_PPI_DESCRIPTOR*>(nullptr)}) {
    EXPECT_EQ(Install(List), EFI_INVALID_PARAMETER);
  }
  void* Ppi = nullptr;
  EXPECT_EQ(Locate(kGuidA, 0, &Ppi), EFI_NOT_FOUND);
  EXPECT_TRUE(Platform.Foundation().Ppis().empty());
}

TEST_F(PpiDatabaseTest, AnUnterminatedListIsWalkedWithABoundAndReported) {
  // The terminator sits one entry beyond the bound.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> List(kMaxDescriptorListLength + 1, {kPpi, &kGuidA, &First});
  List.back().Flags |= kEnd;
  // The walk covers kMaxDescriptorListLength entries without meeting the terminator, so the list
  // is refused and reported once, and none of its otherwise valid entries is installed.
  EXPECT_EQ(Install(List.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CountFaults(Platform.Faults(), "unterminated-list"), 1u);
  EXPECT_TRUE(Platform.Foundation().Ppis().empty());
}

TEST_F(PpiDatabaseTest, LocateRefusesMissingArguments) {
  void* Ppi = nullptr;
  // The null descriptor out-pointer is not what gets these calls refused, since Locate passes null
  // there by default and succeeds. The first call lacks the GUID, the second the interface
  // pointer.
  EXPECT_EQ((*Services)->LocatePpi(Services, nullptr, 0, nullptr, &Ppi), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*Services)->LocatePpi(Services, &kGuidA, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PpiDatabaseTest, PlatformPpisAreLocatableByTheirGuids) {
  int Heci = 0;
  ASSERT_EQ(Platform.InstallPpi(PpiKind::MasterBootMode), EFI_SUCCESS);
  ASSERT_EQ(Platform.InstallPpi(PpiKind::ReadOnlyVariable), EFI_SUCCESS);
  ASSERT_EQ(Platform.InstallPpi(kHeciControlPpiGuid, &Heci), EFI_SUCCESS);

  // Starting from a non-null value proves that the lookup really stored the null interface. A
  // caller has to go by the status here, because a null interface does not mean that the PPI is
  // missing.
  void* Ppi = &First;
  EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
  ASSERT_EQ(Locate(kMasterBootModePpiGuid, 0, &Ppi, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Ppi, nullptr);  // the Master Boot Mode PPI has no interface
  EXPECT_EQ(Descriptor->Flags, kPpi | kEnd);
  ASSERT_EQ(Locate(kReadOnlyVariable2PpiGuid, 0, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Ppi, Platform.Variables().Ppi());
  ASSERT_EQ(Locate(kHeciControlPpiGuid, 0, &Ppi, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Ppi, &Heci);
  EXPECT_TRUE(GuidEquals(*Descriptor->Guid, kHeciControlPpiGuid));
  // This PPI was not among those installed above, so the platform does not add it by itself.
  EXPECT_EQ(Locate(kDynamicPcdPpiGuid, 0, &Ppi), EFI_NOT_FOUND);
}

TEST_F(PpiDatabaseTest, AnOmittedPpiIsNotInstalled) {
  Platform.OmitPpi(PpiKind::DynamicPcd);
  // An omitted PPI still reports success to the installer, so only a lookup reveals that it is
  // absent. Once the injection is cleared, the same call installs it.
  EXPECT_EQ(Platform.InstallPpi(PpiKind::DynamicPcd), EFI_SUCCESS);
  void* Ppi = nullptr;
  EXPECT_EQ(Locate(kDynamicPcdPpiGuid, 0, &Ppi), EFI_NOT_FOUND);
  Platform.ClearFaultInjection();
  EXPECT_EQ(Platform.InstallPpi(PpiKind::DynamicPcd), EFI_SUCCESS);
  EXPECT_EQ(Locate(kDynamicPcdPpiGuid, 0, &Ppi), EFI_SUCCESS);
}

TEST_F(PpiDatabaseTest, ServiceCallsAreLoggedWithArgumentsAndStatus) {
  const EFI_PEI_PPI_DESCRIPTOR One = {kPpi | kEnd, &kGuidA, &First};
  ASSERT_EQ(Install(&One), EFI_SUCCESS);
  void* Ppi = nullptr;
  Locate(kGuidA, 0, &Ppi);
  // The status is ignored on purpose: this lookup fails, and the log must hold failed calls as
  // well as successful ones.
  Locate(kGuidB, 3, &Ppi);
  const auto Calls = Platform.Log().CallsOf("LocatePpi");
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Status, EFI_SUCCESS);
  EXPECT_NE(Calls[0].Arguments.find("11111111-2222-3333-4444-555555555555 instance=0"), std::string::npos)
      << Calls[0].Arguments;
  EXPECT_EQ(Calls[1].Status, EFI_NOT_FOUND);
  EXPECT_NE(Calls[1].Arguments.find("instance=3"), std::string::npos);
  // The test calls the service with no module running, so the call is logged under the platform's
  // own name.
  EXPECT_EQ(Calls[1].Caller, kPlatformCaller);
  // Sequence numbers run across different services, so the earlier InstallPpi has a lower one than
  // the first LocatePpi.
  EXPECT_LT(Platform.Log().CallsOf("InstallPpi")[0].Sequence, Calls[0].Sequence);
}

}  // namespace
}  // namespace peim::sim
