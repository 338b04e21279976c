// Every combination of history flag and count through one PEI-core entry
// message: the count afterwards, the whole bank afterwards, and exactly which
// bank indices the recorder selected.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "include/debug_print.h"
#include "trace_fixture.h"
#include "trace_layout.h"

namespace peim::test {
namespace {

constexpr EFI_GUID kCoreGuid = {0x52C05B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}};
// Clock 23 December, 18:45: packs to month 12, (23 << 3) + 4 = 0xBC, (18 << 6) + 45 = 0xAD.
constexpr std::array<uint8_t, 3> kPacked = {0x0C, 0xBC, 0xAD};

using HistoryStateTest = TraceMachineTest;

// The bank after a PEI-core entry, following the history state table.
sim::CmosBank ExpectedBank(const sim::CmosBank& Before) {
  sim::CmosBank After = Before;
  const uint8_t Flag = Before[kFlag];
  const uint8_t Count = Before[kCount];
  const auto CopySlot = [&](int From, int To) {
    for (int P = 0; P < 9; ++P) After[kSlot[To][P]] = Before[kSlot[From][P]];
  };
  if (Flag == 0) {
    for (uint8_t Index : kInitializeZeroes) After[Index] = 0;
    After[kFlag] = 1;
  } else if (Count < 3) {
    After[kCount] = static_cast<uint8_t>(Count + 1);
    CopySlot(0, Count + 1);
  } else {
    CopySlot(2, 1);
    CopySlot(3, 2);
    CopySlot(0, 3);
  }
  const auto Record = GuidRecord(kCoreGuid);
  for (int K = 0; K < 5; ++K) After[kSlot[0][K]] = Record[K];
  for (int K = 0; K < 3; ++K) After[kSlot[0][6 + K]] = kPacked[K];
  for (uint8_t Index : kScratchZeroes) After[Index] = 0;
  return After;
}

// The bank indices that the entry selects through port 0x72.
std::set<uint8_t> ExpectedIndices(uint8_t Flag, uint8_t Count) {
  std::set<uint8_t> Indices(kScratchZeroes.begin(), kScratchZeroes.end());
  const auto AddSlot = [&](int S) { Indices.insert(std::begin(kSlot[S]), std::end(kSlot[S])); };
  Indices.insert(kFlag);
  AddSlot(0);
  if (Flag == 0) {
    Indices.insert(kInitializeZeroes.begin(), kInitializeZeroes.end());
  } else {
    Indices.insert(kCount);
    if (Count < 3) {
      AddSlot(Count + 1);
    } else {
      for (int S = 1; S < 4; ++S) AddSlot(S);
    }
  }
  return Indices;
}

std::set<uint8_t> SelectedIndices(const std::vector<PortAccess>& Log) {
  std::set<uint8_t> Indices;
  for (const auto& Access : Log) {
    if (Access.Port == 0x72 && Access.Direction == PortDirection::Out) Indices.insert(Access.Value);
  }
  return Indices;
}

std::string Differences(const sim::CmosBank& Got, const sim::CmosBank& Want) {
  std::ostringstream Out;
  Out << std::hex;
  for (size_t I = 0; I < Got.size(); ++I) {
    if (Got[I] != Want[I]) Out << " [0x" << I << "] 0x" << +Got[I] << " want 0x" << +Want[I];
  }
  return Out.str();
}

TEST_F(HistoryStateTest, EveryFlagAndCount) {
  Ports().SetDateTime(2024, 12, 23, 18, 45, 0);
  // Rotating through the bytes of the pattern gives each state different
  // neighbours, so a copy from the wrong index shows.
  int Failures = 0;
  for (unsigned Flag = 0; Flag < 256 && Failures < 10; ++Flag) {
    for (unsigned Count = 0; Count < 256 && Failures < 10; ++Count) {
      for (size_t I = 0; I < Bank().size(); ++I) Bank()[I] = static_cast<uint8_t>(I * 7 + Flag + Count * 3);
      Bank()[kFlag] = static_cast<uint8_t>(Flag);
      Bank()[kCount] = static_cast<uint8_t>(Count);
      const sim::CmosBank Before = Bank();
      Ports().ClearLog();

      const BOOLEAN Result = DebugPrint(DEBUG_INFO, "PEICORE.ENTRY([%g])\n", &kCoreGuid);

      const uint8_t WantCount = Flag == 0 ? 0 : (Count < 3 ? Count + 1 : Count);
      const sim::CmosBank Want = ExpectedBank(Before);
      const std::set<uint8_t> WantIndices = ExpectedIndices(Flag, Count);
      const bool Ok =
          Result == TRUE && Bank()[kCount] == WantCount && Bank() == Want && SelectedIndices(Log()) == WantIndices;
      if (!Ok) {
        ++Failures;
        ADD_FAILURE() << "flag 0x" << std::hex << Flag << " count 0x" << Count << ": count after 0x" << +Bank()[kCount]
                      << " (want 0x" << +WantCount << ")," << Differences(Bank(), Want)
                      << (SelectedIndices(Log()) == WantIndices ? "" : " ; other indices selected");
      }
    }
  }
}

}  // namespace
}  // namespace peim::test
