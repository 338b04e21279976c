// Paths of the firmware image that no scenario can take, run by calling the
// image's functions directly on the bare CPU: the byte copy on overlapping
// and identical ranges, and the seed request's refusal of null arguments.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

#include "include/efi_types.h"
#include "tests/emu/image_code.h"

namespace peim::emu {
namespace {

using ImagePrimitives = testing::WithImageCode;

constexpr size_t kCopyArea = 64;

// CopyMem gives the result of a copy through a temporary (memmove) and does
// nothing when source and destination are the same.
TEST_F(ImagePrimitives, CopyMemCopiesAsThroughATemporary) {
  struct Case {
    size_t Destination;
    size_t Source;
    size_t Length;
  };
  const Case kCases[] = {
      {0, 0, 16},   // the same range
      {4, 0, 16},   // destination above an overlapping source
      {0, 4, 16},   // destination below an overlapping source
      {1, 0, 40},   // overlapping by all but one byte
      {32, 0, 16},  // apart
      {8, 0, 0},    // nothing
  };
  for (const Case& C : kCases) {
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
  for (size_t Null = 0; Null < 4; ++Null) {
    SCOPED_TRACE("argument " + std::to_string(Null + 1) + " null");
    uint64_t Args[4];
    for (size_t Index = 0; Index < 4; ++Index) Args[Index] = reinterpret_cast<uintptr_t>(Buffers + Index * 8);
    Args[Null] = 0;
    const std::optional<uint64_t> Status = Code->Call("PeiHeciGetBiosSeed", Args);
    ASSERT_TRUE(Status) << Code->Cpu().LastFault()->Detail;
    EXPECT_EQ(*Status, EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Code->Devices().Ports.empty());
}

}  // namespace
}  // namespace peim::emu
