// Memory primitives: zero fill, overlapping copies, unaligned 64-bit access.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <ostream>
#include <string>

#include "include/mem.h"

namespace {

// Checks the memory primitives mostly on a 16-byte array holding 1 to 16, where a byte's value is
// its original index plus one, so a stray or misplaced write shows. The overlap cases compare a
// copy within one array with the same copy made through a separate buffer.
std::array<UINT8, 16> Sequence() {
  std::array<UINT8, 16> Bytes{};
  std::iota(Bytes.begin(), Bytes.end(), UINT8{1});
  return Bytes;
}

TEST(MemTest, ZeroMemWritesExactlyTheRange) {
  auto Bytes = Sequence();
  // Clears indices 2 to 5; the neighbours at 1 and 6 must keep 2 and 7.
  ZeroMem(Bytes.data() + 2, 4);
  EXPECT_EQ(Bytes[1], 2);
  for (int I = 2; I < 6; ++I) EXPECT_EQ(Bytes[I], 0) << I;
  EXPECT_EQ(Bytes[6], 7);
}

struct OverlapCase {
  int Destination;
  int Source;
  int Length;
};

void PrintTo(const OverlapCase& C, std::ostream* Os) {
  *Os << "destination " << C.Destination << ", source " << C.Source << ", length " << C.Length;
}

class CopyMemOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(CopyMemOverlap, MatchesCopyThroughTemporary) {
  const auto [Dst, Src, Len] = GetParam();
  auto Actual = Sequence();
  auto Expected = Sequence();
  std::array<UINT8, 16> Temporary{};
  // The source is read whole before anything is written, so the expected bytes do not depend on a
  // copy direction.
  std::copy_n(Expected.begin() + Src, Len, Temporary.begin());
  std::copy_n(Temporary.begin(), Len, Expected.begin() + Dst);
  CopyMem(Actual.data() + Dst, Actual.data() + Src, Len);
  EXPECT_EQ(Actual, Expected);
}

// Destination 2 from source 0 breaks a plain forward copy, 0 from 2 a backward one; the others are
// disjoint, identical, empty and shifted by one byte.
INSTANTIATE_TEST_SUITE_P(Ranges, CopyMemOverlap,
                         ::testing::Values(OverlapCase{0, 8, 8}, OverlapCase{2, 0, 10}, OverlapCase{0, 2, 10},
                                           OverlapCase{5, 5, 6}, OverlapCase{3, 4, 0}, OverlapCase{0, 1, 15}),
                         [](const ::testing::TestParamInfo<OverlapCase>& Info) {
                           return "dst" + std::to_string(Info.param.Destination) + "_src" +
                                  std::to_string(Info.param.Source) + "_len" + std::to_string(Info.param.Length);
                         });

TEST(MemTest, UnalignedLoadStoreIsLittleEndianAtAnyOffset) {
  for (int Offset = 0; Offset < 8; ++Offset) {
    std::array<UINT8, 16> Bytes{};
    WriteUnaligned64(Bytes.data() + Offset, 0x0102030405060708ULL);
    EXPECT_EQ(Bytes[Offset], 0x08);
    EXPECT_EQ(Bytes[Offset + 7], 0x01);
    EXPECT_EQ(ReadUnaligned64(Bytes.data() + Offset), 0x0102030405060708ULL);
  }
}

}  // namespace
