// The residue comparison between a run with the seed and one with its
// complement: what differs is residue unless excluded, and a region one run
// lacks counts in full.
#include "sim/seed_residue.h"

#include <gtest/gtest.h>

namespace peim::sim {
namespace {

TEST(SeedResidue, DifferingBytesOutsideTheExclusionsAreResidue) {
  const std::vector<ComparedMemory> WithSeed = {{"stack", {1, 2, 3, 4, 5, 6}, {}}, {"HOB memory", {7, 8, 9}, {{0, 2}}}};
  std::vector<ComparedMemory> WithComplement = WithSeed;
  EXPECT_TRUE(FindSeedResidue(WithSeed, WithComplement).empty());
  EXPECT_EQ(DescribeResidue({}), "none");

  WithComplement[0].Bytes[1] = 0xFD;
  WithComplement[0].Bytes[2] = 0xFC;
  WithComplement[0].Bytes[5] = 0xF9;
  WithComplement[1].Bytes[0] = 0xF8;  // inside the excluded range
  WithComplement[1].Bytes[2] = 0xF6;
  const auto Residue = FindSeedResidue(WithSeed, WithComplement);
  ASSERT_EQ(Residue.size(), 4U);
  EXPECT_EQ(Residue[0].Region, "stack");
  EXPECT_EQ(Residue[0].Offset, 1U);
  EXPECT_EQ(Residue[0].WithSeed, 2);
  EXPECT_EQ(Residue[0].WithComplement, 0xFD);
  EXPECT_EQ(Residue[3].Region, "HOB memory");
  EXPECT_EQ(Residue[3].Offset, 2U);
  EXPECT_EQ(DescribeResidue(Residue),
            "stack 0x1-0x2 (2 bytes: 02 03), stack 0x5 (1 byte: 06), HOB memory 0x2 (1 byte: 09)");

  // An exclusion of the other run counts as well.
  WithComplement[1].Excluded = {{2, 1}};
  EXPECT_EQ(FindSeedResidue(WithSeed, WithComplement).size(), 3U);
}

TEST(SeedResidue, ARegionOneRunLacksIsResidueInFull) {
  const std::vector<ComparedMemory> WithSeed = {{"stack", {1, 2}, {}}, {"CMOS bank", {0, 0, 0}, {}}};
  const std::vector<ComparedMemory> Shorter = {{"stack", {1, 2}, {}}};
  const std::vector<ComparedMemory> Resized = {{"stack", {1, 2}, {}}, {"CMOS bank", {0, 0}, {}}};
  EXPECT_EQ(FindSeedResidue(WithSeed, Shorter).size(), 3U);
  EXPECT_EQ(FindSeedResidue(Shorter, WithSeed).size(), 3U);
  EXPECT_EQ(FindSeedResidue(WithSeed, Resized).size(), 3U);
}

}  // namespace
}  // namespace peim::sim
