// Registry-form GUID text to the EFI_GUID layout: a 32-bit and two 16-bit
// little-endian fields, then eight bytes in order.
#include "documented_values.h"

#include <cstring>

namespace peim::fuzz::documented {
namespace {

constexpr size_t kHexPairs = 16;
// Where each byte of the structure is written in the text, in text order of
// digit pairs (hyphens skipped).
constexpr size_t kBytePosition[kHexPairs] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

uint8_t Nibble(char C) {
  if (C >= '0' && C <= '9') return static_cast<uint8_t>(C - '0');
  return static_cast<uint8_t>((C | 0x20) - 'a' + 10);
}

}  // namespace

EFI_GUID GuidFromText(std::string_view Text) {
  uint8_t Bytes[kHexPairs] = {};
  size_t Pair = 0;
  for (size_t I = 0; I + 1 < Text.size() && Pair < kHexPairs;) {
    if (Text[I] == '-') {
      ++I;
      continue;
    }
    Bytes[kBytePosition[Pair++]] = static_cast<uint8_t>(Nibble(Text[I]) << 4 | Nibble(Text[I + 1]));
    I += 2;
  }
  EFI_GUID Guid;
  static_assert(sizeof(Guid) == kHexPairs);
  std::memcpy(&Guid, Bytes, sizeof(Guid));
  return Guid;
}

}  // namespace peim::fuzz::documented
