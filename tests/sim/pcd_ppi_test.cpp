// The dynamic-PCD PPI: Get8 at index 1 and Set8 at index 15 over the token
// database, failing writes, the log, and traps in every other slot.
#include <gtest/gtest.h>

#include "scripted_module.h"
#include "sim/sim_platform.h"

namespace peim::sim {
namespace {

using namespace testing;

constexpr uint64_t kToken = 0xB3;

class PcdPpiTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order before this body runs, so the platform is already
  // active when the token gets its starting value of 7.
  PcdPpiTest() { Platform.SetPcd8(kToken, 7); }

  // The table holds untyped pointers, so each slot must be cast to its own function type before
  // the call.
  UINT8 Get8(UINTN Token) { return reinterpret_cast<PCD_PPI_GET8>(Members[kPcdPpiGet8Index])(Token); }
  EFI_STATUS Set8(UINTN Token, UINT8 Value) {
    return reinterpret_cast<PCD_PPI_SET8>(Members[kPcdPpiSet8Index])(Token, Value);
  }

  SimPlatform Platform;
  // Declared after Platform so that it is destroyed first, while the platform still exists.
  SimPlatform::Activation Active = Platform.Activate();
  void* const* Members = Platform.Pcds().Ppi()->Members;
};

TEST_F(PcdPpiTest, SetThenGetThroughTheTableSlots) {
  EXPECT_EQ(Get8(kToken), 7);
  EXPECT_EQ(Set8(kToken, 2), EFI_SUCCESS);
  EXPECT_EQ(Get8(kToken), 2);
  EXPECT_EQ(Platform.Pcd8(kToken), 2);
  const auto& Log = Platform.Log().Pcds();
  // Get8, Set8 and Get8 make three entries; reading the value directly with Platform.Pcd8 adds
  // none.
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[1].Operation, PcdOperation::Set8);
  EXPECT_EQ(Log[1].Token, kToken);
  EXPECT_EQ(Log[1].Value, 2);
  EXPECT_EQ(Log[2].Operation, PcdOperation::Get8);
  EXPECT_EQ(Log[2].Value, 2);
  EXPECT_TRUE(Platform.Faults().Empty()) << DescribeFaults(Platform.Faults());
}

TEST_F(PcdPpiTest, AFailingWriteKeepsTheOldValue) {
  Platform.FailPcdSet(kToken, EFI_DEVICE_ERROR);
  EXPECT_EQ(Set8(kToken, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(Get8(kToken), 7);
  EXPECT_EQ(Platform.Log().Pcds()[0].Status, EFI_DEVICE_ERROR);
}

TEST_F(PcdPpiTest, AnUndefinedTokenIsAFault) {
  // Get8 has no status to return, so an unknown token reads as 0 and only the fault tells it from
  // a real zero. The refused Set8 must not create the token either.
  EXPECT_EQ(Get8(0x42), 0);
  EXPECT_EQ(Set8(0x42, 1), EFI_NOT_FOUND);
  EXPECT_EQ(CountFaults(Platform.Faults(), "pcd-token"), 2u);
  EXPECT_FALSE(Platform.Pcd8(0x42).has_value());
}

TEST_F(PcdPpiTest, EveryOtherSlotIsATrapThatRecordsItsIndex) {
  using AnyMember = EFI_STATUS(EFIAPI*)();
  for (size_t Index = 0; Index < kSimPcdPpiMemberCount; ++Index) {
    ASSERT_NE(Members[Index], nullptr) << Index;
    if (Index == kPcdPpiGet8Index || Index == kPcdPpiSet8Index) continue;
    EXPECT_EQ(reinterpret_cast<AnyMember>(Members[Index])(), EFI_UNSUPPORTED);
  }
  const auto& Faults = Platform.Faults().Faults();
  ASSERT_EQ(Faults.size(), kSimPcdPpiMemberCount - 2);
  EXPECT_EQ(Faults[0].Kind, "ppi-trap");
  EXPECT_NE(Faults[0].Detail.find("dynamic-PCD PPI member 0"), std::string::npos) << Faults[0].Detail;
  // Slot 1 is Get8 and is skipped, so the second trap comes from slot 2. The space after the digit
  // keeps "member 20" from matching.
  EXPECT_NE(Faults[1].Detail.find("member 2 "), std::string::npos) << Faults[1].Detail;
}

}  // namespace
}  // namespace peim::sim
