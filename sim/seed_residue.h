// Exact seed residue by differential: one run made twice from the same state
// and the same stack depth, once with seed material s and once with its
// complement ~s, so that every seed byte differs between them. Every byte of
// the memory compared that differs between the two runs, outside the ranges
// excluded (the seed HOB itself, the CSME's own buffers), is residue.
#ifndef PEIM_SIM_SEED_RESIDUE_H_
#define PEIM_SIM_SEED_RESIDUE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "csme.h"

namespace peim::sim {

struct ByteRange {
  size_t Offset = 0;
  size_t Size = 0;
  bool Contains(size_t At) const { return At >= Offset && At - Offset < Size; }
};

// One region as it stood after a run: the stack, the HOB memory, the CMOS bank.
struct ComparedMemory {
  std::string Name;
  std::vector<uint8_t> Bytes;
  std::vector<ByteRange> Excluded;
};

struct ResidueByte {
  std::string Region;
  size_t Offset = 0;
  uint8_t WithSeed = 0;
  uint8_t WithComplement = 0;
};

using SeedMaterial = std::array<uint8_t, kSeedMaterialSize>;

SeedMaterial ComplementOf(const SeedMaterial& Material);

// The bytes that differ between the two runs, region by region (the regions
// in the same order, each the same size in both; a region missing or of
// another size in one run is residue in full). Exclusions of either run count.
std::vector<ResidueByte> FindSeedResidue(std::span<const ComparedMemory> WithSeed,
                                         std::span<const ComparedMemory> WithComplement);

// The whole of every seed HOB in a HOB list: its bytes are the seed's place.
std::vector<ByteRange> SeedHobRanges(std::span<const uint8_t> HobMemory);

// HOB memory as compared between runs: the handoff HOB's five addresses
// (EfiMemoryTop to EfiEndOfHobList) as offsets from Address, where the memory
// lies, and the seed HOBs excluded.
ComparedMemory ComparableHobMemory(std::span<const uint8_t> HobMemory, uint64_t Address);

// "stack 0x1F30-0x1F37 (8 bytes), ..." for a failure message; "none".
std::string DescribeResidue(const std::vector<ResidueByte>& Residue);

}  // namespace peim::sim

#endif  // PEIM_SIM_SEED_RESIDUE_H_
