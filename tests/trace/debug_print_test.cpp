// Whole DebugPrint calls: the port traffic of entry messages for every history
// state, compared access by access with the documented sequences, and the
// messages that must not touch a port at all.
#include "include/debug_print.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "trace_fixture.h"
#include "trace_layout.h"

namespace peim::test {
namespace {

// gMasterBootModePpiGuid, 7408D748-FC8C-4EE6-9288-C4BEC092A410.
constexpr EFI_GUID kGuid = {0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
constexpr std::array<uint8_t, 5> kGuidRecordBytes = {0x74, 0x08, 0xD7, 0x48, 0xF9};
// The clock at 4 July, 09:30 (BCD), and the slot-0 timestamp it packs to.
constexpr std::array<uint8_t, 4> kClock = {0x07, 0x04, 0x09, 0x30};  // month, day, hours, minutes
constexpr std::array<uint8_t, 3> kPackedClock = {0x07, 0x22, 0x5E};

struct Observed {
  uint64_t Level;
  std::string Text;
  bool operator==(const Observed&) const = default;
};

class DebugPrintTest : public TraceMachineTest {
 protected:
  std::vector<Observed> Texts;
  host::ScopedDebugTextObserver Observer{[this](uint64_t Level, std::string_view Text) {
    Texts.push_back({Level, std::string(Text)});
  }};

  void SetUp() override {
    FillBankWithPattern();
    Ports().SetRtcRegister(0x08, kClock[0]);
    Ports().SetRtcRegister(0x07, kClock[1]);
    Ports().SetRtcRegister(0x04, kClock[2]);
    Ports().SetRtcRegister(0x02, kClock[3]);
  }

  // Slot-0 recording, from the write to 0xA0 on: GUID bytes and checksum, the
  // four clock reads, the timestamp, the scratch clear.
  static void AppendRecording(PortScript& Script, const std::array<uint8_t, 5>& Record) {
    for (int K = 0; K < 5; ++K) Script.CmosWrite(static_cast<uint8_t>(0xA0 + K), Record[K]);
    Script.RtcRead(0x08, kClock[0]).RtcRead(0x07, kClock[1]).RtcRead(0x04, kClock[2]).RtcRead(0x02, kClock[3]);
    Script.CmosWrite(0xA5, kPackedClock[0]).CmosWrite(0xA6, kPackedClock[1]).CmosWrite(0xA7, kPackedClock[2]);
    for (uint8_t Index : kScratchZeroes) Script.CmosWrite(Index, 0);
  }

  // One slot copied position by position: each read followed by its write.
  static void AppendCopy(PortScript& Script, const sim::CmosBank& Before, int From, int To) {
    for (int P = 0; P < 9; ++P) {
      const uint8_t Value = Before[kSlot[From][P]];
      Script.CmosRead(kSlot[From][P], Value).CmosWrite(kSlot[To][P], Value);
    }
  }
};

TEST_F(DebugPrintTest, NullFormatTouchesNothing) {
  EXPECT_EQ(DebugPrint(DEBUG_INFO, nullptr), TRUE);
  EXPECT_EQ(DebugPrint(DEBUG_ERROR, nullptr, 1, 2), TRUE);
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(Texts.empty());
}

TEST_F(DebugPrintTest, MessagesWithoutAMarkerTouchNoPort) {
  const sim::CmosBank Before = Bank();
  EXPECT_EQ(DebugPrint(DEBUG_ERROR, "Seed request is failed. \n"), FALSE);
  EXPECT_EQ(DebugPrint(DEBUG_INFO, "%a(): Start\n", "BiosSeedNotifyCallback"), FALSE);
  EXPECT_EQ(DebugPrint(DEBUG_INFO, "Set Dynamics PcdNvmeRecoverySupported = %d\n", 1), FALSE);
  EXPECT_EQ(DebugPrint(DEBUG_INFO, "[%g] ENTRY( .ENTRY[ .ENTRY (\n", &kGuid), FALSE);
  EXPECT_EQ(DebugPrint(DEBUG_INFO, ""), FALSE);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(Bank(), Before);
  EXPECT_EQ(Texts,
            (std::vector<Observed>{{DEBUG_ERROR, "Seed request is failed. \r\n"},
                                   {DEBUG_INFO, "BiosSeedNotifyCallback(): Start\r\n"},
                                   {DEBUG_INFO, "Set Dynamics PcdNvmeRecoverySupported = 1\r\n"},
                                   {DEBUG_INFO, "[7408D748-FC8C-4EE6-9288-C4BEC092A410] ENTRY( .ENTRY[ .ENTRY (\r\n"},
                                   {DEBUG_INFO, ""}}));
}

TEST_F(DebugPrintTest, ModuleEntryRecordsSlotZeroOnly) {
  const sim::CmosBank Before = Bank();
  EXPECT_EQ(DebugPrint(DEBUG_INFO, "Foo.ENTRY([%g])\n", &kGuid), TRUE);
  PortScript Expected;
  AppendRecording(Expected, kGuidRecordBytes);
  EXPECT_EQ(Log(), Expected.Accesses());
  EXPECT_EQ(Texts, (std::vector<Observed>{{DEBUG_INFO, "Foo.ENTRY([7408D748-FC8C-4EE6-9288-C4BEC092A410])\r\n"}}));
  // Flag, count, slots 1-3 and the extra bytes are as they were.
  EXPECT_EQ(Bank()[kFlag], Before[kFlag]);
  EXPECT_EQ(Bank()[kCount], Before[kCount]);
  for (int S = 1; S < 4; ++S) {
    for (int P = 0; P < 9; ++P) EXPECT_EQ(Bank()[kSlot[S][P]], Before[kSlot[S][P]]) << S << "/" << P;
  }
  EXPECT_EQ(Bank()[0xCF], Before[0xCF]);
}

TEST_F(DebugPrintTest, LevelAndMarkerSourceDoNotMatter) {
  const sim::CmosBank Before = Bank();
  ASSERT_EQ(DebugPrint(DEBUG_INFO, "Foo.ENTRY([%g])\n", &kGuid), TRUE);
  const auto Reference = Log();
  const auto Run = [&](auto&&... Arguments) {
    Bank() = Before;
    Ports().ClearLog();
    EXPECT_EQ(DebugPrint(std::forward<decltype(Arguments)>(Arguments)...), TRUE);
    EXPECT_EQ(Log(), Reference);
  };
  Run(DEBUG_ERROR, "Foo.ENTRY([%g])\n", &kGuid);
  Run(DEBUG_INFO, "%a", "Foo.ENTRY([7408D748-FC8C-4EE6-9288-C4BEC092A410])");
  Run(DEBUG_INFO, "%a.eNtRy([%a])", "x", "7408d748-fc8c-4ee6-9288-c4bec092a410");
}

TEST_F(DebugPrintTest, MarkerWithoutGuidRecordsZeroBytes) {
  EXPECT_EQ(DebugPrint(DEBUG_INFO, "Foo.ENTRY(%a)\n", "no guid here"), TRUE);
  PortScript Expected;
  AppendRecording(Expected, {0, 0, 0, 0, 0});
  EXPECT_EQ(Log(), Expected.Accesses());
}

// The text is cut at 254 characters: what lies beyond is not seen.
TEST_F(DebugPrintTest, TextIsCutAt254Characters) {
  const std::string Pad247(247, '-');
  // The marker's '(' is character 254: found.
  EXPECT_EQ(DebugPrint(DEBUG_INFO, "%a.ENTRY(", Pad247.c_str()), TRUE);
  PortScript Expected;
  AppendRecording(Expected, {0, 0, 0, 0, 0});
  EXPECT_EQ(Log(), Expected.Accesses());
  ASSERT_EQ(Texts.size(), 1u);
  EXPECT_EQ(Texts[0].Text.size(), 254u);

  // One character later the '(' falls off the end.
  Ports().ClearLog();
  EXPECT_EQ(DebugPrint(DEBUG_INFO, "-%a.ENTRY([%g])", Pad247.c_str(), &kGuid), FALSE);
  EXPECT_TRUE(Log().empty());
  ASSERT_EQ(Texts.size(), 2u);
  EXPECT_EQ(Texts[1].Text, "-" + Pad247 + ".ENTRY");

  // A marker early and a GUID whose ']' is cut off: recorded with zero bytes.
  Ports().ClearLog();
  const std::string Pad210(210, ' ');
  EXPECT_EQ(DebugPrint(DEBUG_INFO, "X.ENTRY(%a[%g])", Pad210.c_str(), &kGuid), TRUE);
  EXPECT_EQ(Log(), Expected.Accesses());
}

struct HistoryState {
  const char* Name;
  uint8_t Flag;
  uint8_t Count;
};

void PrintTo(const HistoryState& C, std::ostream* Os) { *Os << C.Name; }

class PeiCoreEntry : public DebugPrintTest, public ::testing::WithParamInterface<HistoryState> {};

// The documented access sequence of one PEI-core entry message for the state.
TEST_P(PeiCoreEntry, FollowsTheDocumentedSequence) {
  const auto& State = GetParam();
  Bank()[kFlag] = State.Flag;
  Bank()[kCount] = State.Count;
  Bank()[0xCF] = 0x5C;  // the extra byte travels with slot 0
  const sim::CmosBank Before = Bank();

  EXPECT_EQ(DebugPrint(DEBUG_INFO, "PeiCore.Entry([%g])\n", &kGuid), TRUE);

  PortScript Expected;
  if (State.Flag == 0) {
    Expected.CmosRead(kFlag, 0);
    for (uint8_t Index : kInitializeZeroes) Expected.CmosWrite(Index, 0);
    Expected.CmosWrite(kFlag, 1);
  } else if (State.Count < 3) {
    Expected.CmosRead(kFlag, State.Flag).CmosRead(kCount, State.Count).CmosWrite(kCount, State.Count + 1);
    AppendCopy(Expected, Before, 0, State.Count + 1);
  } else {
    Expected.CmosRead(kFlag, State.Flag).CmosRead(kCount, State.Count);
    AppendCopy(Expected, Before, 2, 1);
    AppendCopy(Expected, Before, 3, 2);
    AppendCopy(Expected, Before, 0, 3);
  }
  AppendRecording(Expected, kGuidRecordBytes);
  EXPECT_EQ(Log(), Expected.Accesses());

  if (State.Flag != 0) {
    const int Target = State.Count < 3 ? State.Count + 1 : 3;
    EXPECT_EQ(Bank()[kSlot[Target][5]], 0x5C) << "extra byte of the target slot";
  } else {
    EXPECT_EQ(Bank()[0xCF], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(States, PeiCoreEntry,
                         ::testing::Values(HistoryState{"NotInitialised", 0x00, 0x37},
                                           HistoryState{"Empty", 0x01, 0x00}, HistoryState{"OneEntry", 0x01, 0x01},
                                           HistoryState{"TwoEntriesOddFlag", 0x80, 0x02},
                                           HistoryState{"Full", 0x01, 0x03}, HistoryState{"CountFF", 0xFF, 0xFF}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace peim::test
