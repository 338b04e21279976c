// Paths of the firmware image that no scenario can take, run by calling the
// image's functions directly on the bare CPU: the byte copy on overlapping
// and identical ranges, and the seed request's refusal of null arguments.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

#include "include/efi_types.h"
#include "tests/emu/image_code.h"
#include "tests/emu/primitive_paths.h"

namespace peim::emu {
namespace {

using ImagePrimitives = testing::WithImageCode;

using testing::kCopyArea;

// CopyMem gives the result of a copy through a temporary (memmove) and does
// nothing when source and destination are the same.
TEST_F(ImagePrimitives, CopyMemCopiesAsThroughATemporary) {
  for (const testing::CopyCase& C : testing::kCopyCases) {
    SCOPED_TRACE(std::to_string(C.Destination) + " <- " + std::to_string(C.Source) + ", " + std::to_string(C.Length));
    uint8_t* Area = Code->Memory().Reserve(kCopyArea);
    std::iota(Area, Area + kCopyArea, uint8_t{1});
    std::array<uint8_t, kCopyArea> Expected;
    std::memcpy(Expected.data(), Area, kCopyArea);
    std::memmove(Expected.data() + C.Destination, Expected.data() + C.Source, C.Length);
    const uint64_t Args[] = {reinterpret_cast<uintptr_t>(Area + C.Destination),
                             reinterpret_cast<uintptr_t>(Area + C.Source), C.Length};
    ASSERT_TRUE(Code->Call("CopyMem", Args)) << Code->Cpu().LastFault()->Detail;
    EXPECT_EQ(0, std::memcmp(Area, Expected.data(), kCopyArea));
  }
  // These cases take every path of the copy.
  for (const auto& Function : Coverage().Functions) {
    if (Function.Function.Name == "CopyMem") {
      EXPECT_EQ(Function.CoveredBlocks(), Function.Blocks.size());
    }
  }
}

// Each of the four pointers null: EFI_INVALID_PARAMETER before any exchange
// (no PEI service is reachable on the bare CPU: a call would fault).
TEST_F(ImagePrimitives, SeedRequestRefusesANullArgument) {
  uint8_t* Buffers = Code->Memory().Reserve(kCopyArea);
  for (size_t Null = 0; Null < testing::kSeedRequestPointers; ++Null) {
    SCOPED_TRACE("argument " + std::to_string(Null + 1) + " null");
    uint64_t Args[testing::kSeedRequestPointers];
    for (size_t Index = 0; Index < testing::kSeedRequestPointers; ++Index)
      Args[Index] = reinterpret_cast<uintptr_t>(Buffers + Index * 8);
    Args[Null] = 0;
    const std::optional<uint64_t> Status = Code->Call("PeiHeciGetBiosSeed", Args);
    ASSERT_TRUE(Status) << Code->Cpu().LastFault()->Detail;
    EXPECT_EQ(*Status, EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Code->Devices().Ports.empty());
}

}  // namespace
}  // namespace peim::emu
