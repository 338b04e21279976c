// Consecutive simulated boots sharing one CMOS file: each boot announces the
// PEI core and then a few modules; the history carries the last entry of each
// boot forward.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "include/debug_print.h"
#include "platform/host/host_machine.h"
#include "sim/sim_machine.h"
#include "trace_layout.h"

namespace peim::test {
namespace {

struct Boot {
  int Month, Day, Hour, Minute;
  EFI_GUID LastModule;
};

constexpr EFI_GUID kPeiCoreGuid = {0x52C05B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}};
constexpr EFI_GUID kPcdPeimGuid = {0x9B3ADA4F, 0xAE56, 0x4C24, {0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50}};

constexpr Boot kBoots[] = {
    {1, 15, 8, 5, {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}},
    {2, 28, 23, 59, {0xA1B2C3D4, 0xE5F6, 0x0718, {0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90}}},
    {3, 1, 0, 0, {0xDEADBEEF, 0x0001, 0x0002, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}}},
    {12, 31, 12, 30, {0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}}},
    {6, 9, 17, 42, {0x76543210, 0xFEDC, 0xBA98, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}},
};

// One slot read back: GUID bytes, checksum, and the decoded timestamp.
struct SlotView {
  std::array<uint8_t, 5> Record;
  int Month, Day, Hour, Minute;
  bool operator==(const SlotView&) const = default;
};

SlotView ReadSlot(const sim::CmosBank& Bank, int S) {
  const uint8_t DayHour = Bank[kSlot[S][7]];
  const uint8_t HourMinute = Bank[kSlot[S][8]];
  return {{Bank[kSlot[S][0]], Bank[kSlot[S][1]], Bank[kSlot[S][2]], Bank[kSlot[S][3]], Bank[kSlot[S][4]]},
          Bank[kSlot[S][6]],
          DayHour >> 3,
          ((DayHour & 7) << 2) | (HourMinute >> 6),
          HourMinute & 0x3F};
}

SlotView EntryOf(const Boot& B) { return {GuidRecord(B.LastModule), B.Month, B.Day, B.Hour, B.Minute}; }

void PrintTo(const SlotView& V, std::ostream* Out) {
  *Out << std::hex << "{" << +V.Record[0] << " " << +V.Record[1] << " " << +V.Record[2] << " " << +V.Record[3]
       << " sum " << +V.Record[4] << std::dec << " " << V.Month << "/" << V.Day << " " << V.Hour << ":" << V.Minute
       << "}";
}

class MultiBootTest : public ::testing::Test {
 protected:
  std::filesystem::path File;
  sim::CmosBank Initial{};

  void SetUp() override {
    File = std::filesystem::temp_directory_path() /
           ("peim_multiboot_" + std::to_string(::getpid()) + ".cmos");  // apart from any other run on this machine
    // A bank that was never initialised: junk everywhere, flag 0.
    for (size_t I = 0; I < Initial.size(); ++I) Initial[I] = static_cast<uint8_t>(I * 13 + 1);
    Initial[kFlag] = 0;
    std::ofstream Out(File, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Initial.data()), static_cast<std::streamsize>(Initial.size()));
  }
  void TearDown() override { std::filesystem::remove(File); }

  // A fresh machine on the shared CMOS file: PEI core, two modules, saved back.
  sim::CmosBank RunBoot(const Boot& B) {
    sim::SimMachine Machine;
    host::ScopedHostMachine Installed(Machine);
    std::string Error;
    EXPECT_TRUE(Machine.Ports().LoadBank(File, Error)) << Error;
    Machine.Ports().SetDateTime(2025, B.Month, B.Day, B.Hour, B.Minute, 7);
    DebugPrint(DEBUG_INFO, "PEICORE.ENTRY([%g])\n", &kPeiCoreGuid);
    DebugPrint(DEBUG_INFO, "Loading PEIM [%g] PcdPeim.Entry(0x1000)\n", &kPcdPeimGuid);
    DebugPrint(DEBUG_INFO, "Set Dynamics PcdNvmeRecoverySupported = %d\n", 1);
    DebugPrint(DEBUG_INFO, "%a.ENTRY([%g])\n", "Module", &B.LastModule);
    EXPECT_TRUE(Machine.Ports().SaveBank(File, Error)) << Error;
    EXPECT_TRUE(Machine.Faults().Empty());
    return Machine.Ports().Bank();
  }
};

TEST_F(MultiBootTest, HistoryAcrossBoots) {
  std::set<uint8_t> TraceArea = {0x90, 0x91, 0x98, 0x99, 0xDF, 0xEF, 0xFF};
  for (int I = 0xA0; I <= 0xCF; ++I) TraceArea.insert(static_cast<uint8_t>(I));

  for (size_t N = 0; N < std::size(kBoots); ++N) {
    SCOPED_TRACE("boot " + std::to_string(N + 1));
    const sim::CmosBank Bank = RunBoot(kBoots[N]);
    EXPECT_EQ(Bank[kFlag], 1);
    EXPECT_EQ(Bank[kCount], std::min<size_t>(N, 3));
    EXPECT_EQ(ReadSlot(Bank, 0), EntryOf(kBoots[N]));
    // Slot s holds the last entry of an earlier boot, oldest in slot 1.
    const size_t Used = std::min<size_t>(N, 3);
    for (size_t S = 1; S <= Used; ++S) {
      EXPECT_EQ(ReadSlot(Bank, static_cast<int>(S)), EntryOf(kBoots[N - Used + S - 1])) << "slot " << S;
      EXPECT_EQ(Bank[kSlot[S][5]], 0) << "extra byte, zeroed with slot 0 at the first boot";
    }
    // Free slots keep the junk the first boot found; so does everything outside the trace area.
    for (size_t S = Used + 1; S < 4; ++S) {
      for (int P = 0; P < 9; ++P) EXPECT_EQ(Bank[kSlot[S][P]], Initial[kSlot[S][P]]) << "free slot " << S;
    }
    for (uint8_t Index : kScratchZeroes) EXPECT_EQ(Bank[Index], 0);
    for (size_t I = 0; I < Bank.size(); ++I) {
      if (!TraceArea.count(static_cast<uint8_t>(I))) {
        EXPECT_EQ(Bank[I], Initial[I]) << "index " << I;
      }
    }
  }
}

}  // namespace
}  // namespace peim::test
