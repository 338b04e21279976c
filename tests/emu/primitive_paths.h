// The calls that take the paths of the image's primitives no scenario can
// take: the byte copy on overlapping and identical ranges, and the seed
// request with each of its four pointers null. Shared by the test of their
// results and the test of what every run together leaves unrun.
#ifndef PEIM_TESTS_EMU_PRIMITIVE_PATHS_H_
#define PEIM_TESTS_EMU_PRIMITIVE_PATHS_H_

#include <cstddef>
#include <cstdint>

namespace peim::emu::testing {

constexpr size_t kCopyArea = 64;
constexpr size_t kSeedRequestPointers = 4;

struct CopyCase {
  size_t Destination;
  size_t Source;
  size_t Length;
};

inline constexpr CopyCase kCopyCases[] = {
    {0, 0, 16},   // the same range
    {4, 0, 16},   // destination above an overlapping source
    {0, 4, 16},   // destination below an overlapping source
    {1, 0, 40},   // overlapping by all but one byte
    {32, 0, 16},  // apart
    {8, 0, 0},    // nothing
};

}  // namespace peim::emu::testing

#endif  // PEIM_TESTS_EMU_PRIMITIVE_PATHS_H_
