/*
 * Finds which bytes of memory depend on the seed by comparing two runs made with complementary
 * material. ComparableHobMemory first removes differences that come only from where the HOB memory
 * lies and marks the seed HOBs as excluded. FindSeedResidue then lists the differing bytes by
 * region and ascending offset, and DescribeResidue relies on that order to fold neighbours into
 * ranges.
 */
#include "seed_residue.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "hob_walk.h"
#include "seed/bios_seed.h"
#include "sim_text.h"

namespace peim::sim {
namespace {

bool Excluded(const ComparedMemory& Memory, size_t Offset) {
  return std::any_of(Memory.Excluded.begin(), Memory.Excluded.end(),
                     [&](const ByteRange& Range) { return Range.Contains(Offset); });
}

}  // namespace

SeedMaterial ComplementOf(const SeedMaterial& Material) {
  // Inverting each byte guarantees a difference at every position, since no byte equals its own
  // complement; two random seeds could agree in places.
  SeedMaterial Out{};
  std::transform(Material.begin(), Material.end(), Out.begin(),
                 [](uint8_t Byte) { return static_cast<uint8_t>(~Byte); });
  return Out;
}

std::vector<ResidueByte> FindSeedResidue(std::span<const ComparedMemory> WithSeed,
                                         std::span<const ComparedMemory> WithComplement) {
  std::vector<ResidueByte> Residue;
  // Taking the larger count keeps a region that only one run has from being skipped.
  const size_t Regions = std::max(WithSeed.size(), WithComplement.size());
  for (size_t R = 0; R < Regions; ++R) {
    // The count tests come first, so neither span is indexed past its end when the sizes are
    // compared.
    if (R >= WithSeed.size() || R >= WithComplement.size() ||
        WithSeed[R].Bytes.size() != WithComplement[R].Bytes.size()) {
      const ComparedMemory& Present = R < WithSeed.size() ? WithSeed[R] : WithComplement[R];
      for (size_t I = 0; I < Present.Bytes.size(); ++I) Residue.push_back({Present.Name, I, Present.Bytes[I], 0});
      continue;
    }
    const ComparedMemory& A = WithSeed[R];
    const ComparedMemory& B = WithComplement[R];
    for (size_t I = 0; I < A.Bytes.size(); ++I) {
      if (A.Bytes[I] != B.Bytes[I] && !Excluded(A, I) && !Excluded(B, I)) {
        Residue.push_back({A.Name, I, A.Bytes[I], B.Bytes[I]});
      }
    }
  }
  return Residue;
}

std::vector<ByteRange> SeedHobRanges(std::span<const uint8_t> HobMemory) {
  std::vector<ByteRange> Ranges;
  for (const HobView& Hob : FindGuidHobs(WalkHobList(HobMemory.data(), HobMemory.size()), gBiosSeedHobGuid)) {
    Ranges.push_back({Hob.Offset, Hob.Bytes.size()});
  }
  return Ranges;
}

ComparedMemory ComparableHobMemory(std::span<const uint8_t> HobMemory, uint64_t Address) {
  ComparedMemory Out{"HOB memory", {HobMemory.begin(), HobMemory.end()}, SeedHobRanges(HobMemory)};
  // Clamped to the bytes present, so with a truncated handoff HOB only whole 8-byte fields are
  // rewritten.
  const size_t End = std::min(sizeof(EFI_HOB_HANDOFF_INFO_TABLE), Out.Bytes.size());
  for (size_t At = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop); At + sizeof(uint64_t) <= End;
       At += sizeof(uint64_t)) {
    uint64_t Value = 0;
    std::memcpy(&Value, Out.Bytes.data() + At, sizeof(Value));
    // An address becomes a distance from the base: with Address 0x100000, a stored 0x100120
    // becomes 0x120, equal in both runs even if the memory moved. The subtraction is unsigned, so
    // a value below Address wraps, without undefined behaviour.
    Value -= Address;
    std::memcpy(Out.Bytes.data() + At, &Value, sizeof(Value));
  }
  return Out;
}

std::string DescribeResidue(const std::vector<ResidueByte>& Residue) {
  if (Residue.empty()) return "none";
  std::string Text;
  for (size_t I = 0; I < Residue.size();) {
    size_t End = I + 1;
    // Extends the run while region and offset continue. Offsets 4, 5, 6 and 9 of one region give
    // 0x4-0x6 (3 bytes) and then 0x9 (1 byte).
    while (End < Residue.size() && Residue[End].Region == Residue[I].Region &&
           Residue[End].Offset == Residue[End - 1].Offset + 1) {
      ++End;
    }
    if (!Text.empty()) Text += ", ";
    const size_t Count = End - I;
    Text += Count == 1 ? StringPrintf("%s 0x%zX (1 byte:", Residue[I].Region.c_str(), Residue[I].Offset)
                       : StringPrintf("%s 0x%zX-0x%zX (%zu bytes:", Residue[I].Region.c_str(), Residue[I].Offset,
                                      Residue[End - 1].Offset, Count);
    // At most 16 values are printed for a run; a run of 20 shows the first 16 and then an
    // ellipsis.
    for (size_t B = I; B < End && B < I + 16; ++B) Text += StringPrintf(" %02X", Residue[B].WithSeed);
    Text += End - I > 16 ? " ...)" : ")";
    I = End;
  }
  return Text;
}

}  // namespace peim::sim
