// The platform behind the CPU seam while it is active: MSRs by index, and a
// missing MSR recorded as a #GP fault rather than read as zero silently.
#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "scripted_module.h"
#include "sim/sim_platform.h"

namespace peim::sim {
namespace {

using namespace testing;

TEST(MachineSeam, MsrsAreReadThroughTheSeamAndAMissingOneFaults) {
  SimPlatform Platform;
  Platform.SetMsr(0xCF, 0x0000000100000800ULL);
  auto Active = Platform.Activate();
  EXPECT_EQ(ReadMsr(0xCF), 0x0000000100000800ULL);
  EXPECT_TRUE(Platform.Faults().Empty());
  Platform.RemoveMsr(0xCF);
  ReadMsr(0xCF);
  ReadMsr(0xAE);
  EXPECT_EQ(CountFaults(Platform.Faults(), "msr-gp"), 2u);
  EXPECT_EQ(Platform.Machine().Msrs().Reads(), (std::vector<uint32_t>{0xCF, 0xCF, 0xAE}));
}

TEST(MachineSeam, TheSeamIsTheActivePlatformsOnlyWhileActive) {
  SimPlatform Outer;
  SimPlatform Inner;
  Outer.SetMsr(1, 10);
  Inner.SetMsr(1, 20);
  auto OuterActive = Outer.Activate();
  {
    auto InnerActive = Inner.Activate();
    EXPECT_EQ(ReadMsr(1), 20u);
  }
  EXPECT_EQ(ReadMsr(1), 10u);
}

}  // namespace
}  // namespace peim::sim
