// Notifications: validation, callback notifications inside InstallPpi,
// dispatch notifications after the module returns (also for a PPI installed
// before the registration), once per matching installation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "scripted_module.h"
#include "sim/sim_platform.h"

namespace peim::sim {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// Names the GUID it was registered for: "plain:a" or "plain:b".
EFI_STATUS EFIAPI PlainNotify(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor, void*) {
  Timeline().push_back(GuidEquals(*Descriptor->Guid, kGuidA) ? "plain:a" : "plain:b");
  return EFI_SUCCESS;
}

// The timeline and the module body are function-level statics shared by the whole test program, so
// the fixture clears them on both sides. SetUp drops what an earlier test left behind, and
// TearDown drops a body whose lambda captured locals of the test that has just ended.
class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetScaffolding(); }
  void TearDown() override {
    // Tests on this fixture must end without a recorded fault. Cases that expect one, such as the
    // null notify function, build their own SimPlatform instead.
    EXPECT_TRUE(Platform.Faults().Empty()) << DescribeFaults(Platform.Faults());
    ResetScaffolding();
  }

  // The address handed over is that of the first member of N, which LabelledNotifyFunction casts
  // back to the whole LabelledNotify. N must therefore stay alive and in place until its last
  // notification has run, which can be after the module returned.
  static EFI_STATUS Notify(const EFI_PEI_SERVICES** S, const LabelledNotify& N) {
    return (*S)->NotifyPpi(S, &N.Descriptor);
  }
  static EFI_STATUS Install(const EFI_PEI_SERVICES** S, const EFI_PEI_PPI_DESCRIPTOR& D) {
    return (*S)->InstallPpi(S, &D);
  }
  // A PEIM entry is a plain function pointer and cannot carry captures, so the body travels
  // through the shared ModuleBody() that ScriptedModule calls. Dispatch notifications that fall
  // due have run by the time this returns. The name "M" is what the log later shows as caller and
  // registrant.
  EFI_STATUS RunModule(ModuleBodyFn Body) {
    ModuleBody() = std::move(Body);
    return Platform.RunModule("M", &ScriptedModule);
  }

  SimPlatform Platform;
  int First = 1, Second = 2;
  // Both descriptors use the same GUID but different interface pointers, so PpisSeen shows which
  // installation caused a notification.
  const EFI_PEI_PPI_DESCRIPTOR PpiA1 = {kPpi | kEnd, &kGuidA, &First};
  const EFI_PEI_PPI_DESCRIPTOR PpiA2 = {kPpi | kEnd, &kGuidA, &Second};
};

TEST_F(NotificationTest, CallbackRunsInsideInstallPpiAndDispatchAfterTheModuleReturns) {
  auto Callback = MakeNotify(kCallback | kEnd, &kGuidA, "callback");
  auto Dispatch = MakeNotify(kDispatch | kEnd, &kGuidA, "dispatch");
  RunModule([&](const EFI_PEI_SERVICES** S) {
    EXPECT_EQ(Notify(S, Callback), EFI_SUCCESS);
    EXPECT_EQ(Notify(S, Dispatch), EFI_SUCCESS);
    // The markers around InstallPpi bracket the callback: it has to appear between "registered"
    // and "installed", while the dispatch has to wait until after "module-end".
    Timeline().push_back("registered");
    EXPECT_EQ(Install(S, PpiA1), EFI_SUCCESS);
    Timeline().push_back("installed");
    return EFI_SUCCESS;
  });
  EXPECT_THAT(Timeline(), ElementsAre("module-begin", "registered", "notify:callback", "installed", "module-end",
                                      "notify:dispatch"));
  for (const auto* N : {&Callback, &Dispatch}) {
    EXPECT_THAT(N->PpisSeen, ElementsAre(&First));
    // The notify prototype takes the services pointer without const, so the const has to be cast
    // away before comparing.
    EXPECT_THAT(N->ServicesSeen, ElementsAre(const_cast<EFI_PEI_SERVICES**>(Platform.Services())));
  }
}

TEST_F(NotificationTest, ARegistrationForAnInstalledPpiRunsAfterTheRegisteringModule) {
  ASSERT_EQ(Platform.InstallPpiList(&PpiA1), EFI_SUCCESS);
  auto Dispatch = MakeNotify(kDispatch | kEnd, &kGuidA, "dispatch");
  auto Callback = MakeNotify(kCallback | kEnd, &kGuidA, "callback");
  RunModule([&](const EFI_PEI_SERVICES** S) {
    // The dispatch notification is registered first and still runs last: the notify type decides
    // the moment, not the order of registration.
    Notify(S, Dispatch);
    Timeline().push_back("dispatch-registered");
    Notify(S, Callback);  // a callback for an installed PPI runs inside NotifyPpi
    Timeline().push_back("callback-registered");
    return EFI_SUCCESS;
  });
  EXPECT_THAT(Timeline(), ElementsAre("module-begin", "dispatch-registered", "notify:callback", "callback-registered",
                                      "module-end", "notify:dispatch"));
  EXPECT_THAT(Dispatch.PpisSeen, ElementsAre(&First));
}

TEST_F(NotificationTest, APpiInstalledByAnotherModuleNotifiesOncePerInstallation) {
  auto Dispatch = MakeNotify(kDispatch | kEnd, &kGuidA, "dispatch");
  RunModule([&](const EFI_PEI_SERVICES** S) { return Notify(S, Dispatch); });
  // The registration alone triggers nothing, because no PPI with this GUID exists yet.
  EXPECT_THAT(Timeline(), ElementsAre("module-begin", "module-end"));

  // Another module installs the PPI, then another instance of it.
  ASSERT_EQ(Platform.InstallPpiList(&PpiA1), EFI_SUCCESS);
  // No module is running during this installation, so the notification is delivered before
  // InstallPpiList returns.
  EXPECT_THAT(Dispatch.PpisSeen, ElementsAre(&First));
  ASSERT_EQ(Platform.InstallPpiList(&PpiA2), EFI_SUCCESS);
  const int Unrelated = 0;
  ASSERT_EQ(Platform.InstallPpi(kGuidB, const_cast<int*>(&Unrelated)), EFI_SUCCESS);
  // An empty module run gives the Foundation one more dispatch round. The list must still hold
  // just two entries, so earlier installations are not notified again and the kGuidB PPI does not
  // match.
  RunModule([](const EFI_PEI_SERVICES**) { return EFI_SUCCESS; });
  EXPECT_THAT(Dispatch.PpisSeen, ElementsAre(&First, &Second));
  EXPECT_EQ(Platform.Foundation().DueNotificationCount(), 0u);
}

TEST_F(NotificationTest, EveryEntryOfAListIsRegisteredWithItsOwnType) {
  // These are bare descriptors with no LabelledNotify around them, so they need PlainNotify, which
  // reads nothing beyond the descriptor. Only the last entry carries the terminate flag.
  const EFI_PEI_NOTIFY_DESCRIPTOR Notifies[] = {{kDispatch, &kGuidA, &PlainNotify},
                                                {kCallback | kEnd, &kGuidB, &PlainNotify}};
  int Beta = 0;
  const EFI_PEI_PPI_DESCRIPTOR Both[] = {{kPpi, &kGuidA, &First}, {kPpi | kEnd, &kGuidB, &Beta}};
  RunModule([&](const EFI_PEI_SERVICES** S) {
    EXPECT_EQ((*S)->NotifyPpi(S, Notifies), EFI_SUCCESS);
    EXPECT_EQ((*S)->InstallPpi(S, Both), EFI_SUCCESS);
    Timeline().push_back("installed");
    return EFI_SUCCESS;
  });
  // The kGuidA PPI comes first in the installed list, yet "plain:a" comes last because its entry
  // is of the dispatch type; "plain:b" is a callback and runs inside InstallPpi.
  EXPECT_THAT(Timeline(), ElementsAre("module-begin", "plain:b", "installed", "module-end", "plain:a"));
}

TEST_F(NotificationTest, NotificationsChainWithinOneDispatchRound) {
  int Beta = 0;
  const EFI_PEI_PPI_DESCRIPTOR PpiB = {kPpi | kEnd, &kGuidB, &Beta};
  auto OnB = MakeNotify(kDispatch | kEnd, &kGuidB, "on-b");
  auto OnA = MakeNotify(kDispatch | kEnd, &kGuidA, "on-a");
  // The action runs inside the notify, after the module body has ended, and adds both a new
  // registration and the PPI that satisfies it. "on-b" must then run before RunModule returns,
  // without another module run.
  OnA.Action = [&] {
    const EFI_PEI_SERVICES** S = Platform.Services();
    EXPECT_EQ(Notify(S, OnB), EFI_SUCCESS);
    EXPECT_EQ(Install(S, PpiB), EFI_SUCCESS);
  };
  RunModule([&](const EFI_PEI_SERVICES** S) {
    Notify(S, OnA);
    return Install(S, PpiA1);
  });
  EXPECT_THAT(Timeline(), ElementsAre("module-begin", "module-end", "notify:on-a", "notify:on-b"));
  EXPECT_EQ(Platform.Log().Services().back().Caller, "M");  // the notify runs as its module
}

struct InvalidNotifyCase {
  const char* Name;
  EFI_PEI_NOTIFY_DESCRIPTOR Entry;
  // Null means that the entry is refused by status alone, with no fault recorded.
  const char* Fault;  // expected fault kind, or nullptr
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const InvalidNotifyCase& C, std::ostream* Os) { *Os << C.Name; }

class InvalidNotifyList : public ::testing::TestWithParam<InvalidNotifyCase> {};

TEST_P(InvalidNotifyList, IsRefusedAndRegistersNothing) {
  const auto& Case = GetParam();
  SimPlatform Platform;
  auto Active = Platform.Activate();
  const EFI_PEI_SERVICES** S = Platform.Services();
  // A valid entry stands before the bad one, so an empty registration list afterwards shows that
  // nothing is registered until the whole list has passed. Each case entry has to carry the
  // terminate flag, as it ends the list.
  const EFI_PEI_NOTIFY_DESCRIPTOR List[] = {{kDispatch, &kGuidA, &LabelledNotifyFunction}, Case.Entry};
  EXPECT_EQ((*S)->NotifyPpi(S, List), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Platform.Foundation().Notifications().empty());
  EXPECT_EQ(Platform.Faults().Empty(), Case.Fault == nullptr) << DescribeFaults(Platform.Faults());
  if (Case.Fault != nullptr) {
    EXPECT_EQ(CountFaults(Platform.Faults(), Case.Fault), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, InvalidNotifyList,
    ::testing::Values(InvalidNotifyCase{"NoNotifyType", {kEnd, &kGuidA, &LabelledNotifyFunction}, nullptr},
                      InvalidNotifyCase{"PpiFlagOnly", {kPpi | kEnd, &kGuidA, &LabelledNotifyFunction}, nullptr},
                      InvalidNotifyCase{"NullGuid", {kCallback | kEnd, nullptr, &LabelledNotifyFunction}, nullptr},
                      InvalidNotifyCase{"NullNotify", {kDispatch | kEnd, &kGuidA, nullptr}, "null-member"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(NotifyListShape, NullAndUnterminatedListsAreRefused) {
  SimPlatform Platform;
  auto Active = Platform.Activate();
  const EFI_PEI_SERVICES** S = Platform.Services();
  EXPECT_EQ((*S)->NotifyPpi(S, nullptr), EFI_INVALID_PARAMETER);
  // The terminator is placed at index kMaxDescriptorListLength, one entry past the longest list
  // that is walked, so the walk gives up before reaching it.
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR> Long(kMaxDescriptorListLength + 1,
                                              {kDispatch, &kGuidA, &LabelledNotifyFunction});
  Long.back().Flags |= kEnd;
  EXPECT_EQ((*S)->NotifyPpi(S, Long.data()), EFI_INVALID_PARAMETER);
  // Two lists were refused but one fault is expected: the null list does not count as
  // unterminated.
  EXPECT_EQ(CountFaults(Platform.Faults(), "unterminated-list"), 1u);
  EXPECT_TRUE(Platform.Foundation().Notifications().empty());
}

TEST_F(NotificationTest, AnInjectedNotifyPpiFailureRegistersNothing) {
  Platform.FailNotifyPpi(EFI_OUT_OF_RESOURCES);
  auto Dispatch = MakeNotify(kDispatch | kEnd, &kGuidA, "dispatch");
  EFI_STATUS Seen = EFI_SUCCESS;
  RunModule([&](const EFI_PEI_SERVICES** S) {
    Seen = Notify(S, Dispatch);
    return Install(S, PpiA1);
  });
  EXPECT_EQ(Seen, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Dispatch.PpisSeen.empty());
  // The single event is the refused registration, which is logged with its failing status. A
  // second event would mean that installing PpiA1 had still dispatched the notification.
  ASSERT_EQ(Platform.Log().Notifications().size(), 1u);
  EXPECT_EQ(Platform.Log().Notifications()[0].Kind, NotifyEventKind::Registered);
  EXPECT_EQ(Platform.Log().Notifications()[0].Status, EFI_OUT_OF_RESOURCES);
}

TEST_F(NotificationTest, TheLogNamesEachRegistrationAndDispatchWithItsStatus) {
  auto Dispatch = MakeNotify(kDispatch | kEnd, &kGuidA, "dispatch");
  // The error is returned by the notify function itself, so it must show up in the Dispatched
  // event and leave the Registered event, which holds the NotifyPpi status, at success.
  Dispatch.Result = EFI_DEVICE_ERROR;
  RunModule([&](const EFI_PEI_SERVICES** S) { return Notify(S, Dispatch); });
  Platform.InstallPpiList(&PpiA1);
  const auto& Events = Platform.Log().Notifications();
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[0].Kind, NotifyEventKind::Registered);
  EXPECT_EQ(Events[1].Kind, NotifyEventKind::Dispatched);
  for (const auto& Event : Events) {
    EXPECT_TRUE(GuidEquals(Event.Guid, kGuidA));
    EXPECT_EQ(Event.Flags, kDispatch | kEnd);
    EXPECT_EQ(Event.Notify, reinterpret_cast<uintptr_t>(&LabelledNotifyFunction));
    // The PPI was installed from outside a module, but the dispatch is still attributed to the
    // module that registered for it.
    EXPECT_EQ(Event.Registrant, "M");
  }
  EXPECT_EQ(Events[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Events[1].Status, EFI_DEVICE_ERROR);
}

}  // namespace
}  // namespace peim::sim
