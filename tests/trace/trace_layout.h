// The extended-CMOS trace layout as the recorder documents it, written out
// index by index for the tests (kept apart from the recorder's own tables).
#ifndef PEIM_TESTS_TRACE_TRACE_LAYOUT_H_
#define PEIM_TESTS_TRACE_TRACE_LAYOUT_H_

#include <array>
#include <cstdint>
#include <vector>

#include "include/efi_types.h"

namespace peim::test {

// Slot s, positions 0-8 in copy order: GUID bytes 0-3, checksum, extra byte,
// month, day-and-high-hour, low-hour-and-minute.
inline constexpr uint8_t kSlot[4][9] = {
    {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xCF, 0xA5, 0xA6, 0xA7},
    {0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xDF, 0xAD, 0xAE, 0xAF},
    {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xEF, 0xB5, 0xB6, 0xB7},
    {0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xFF, 0xBD, 0xBE, 0xBF},
};

// The 28 zeros of a history initialisation, in write order.
inline const std::vector<uint8_t> kInitializeZeroes = {0x98, 0x99, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                                       0xCF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
                                                       0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0x90, 0x91};

// The 17 zeros of a scratch clear, in write order.
inline const std::vector<uint8_t> kScratchZeroes = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
                                                    0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0x90, 0x91};

constexpr uint8_t kFlag = 0x98;
constexpr uint8_t kCount = 0x99;

// Record bytes of a GUID as the recorder keeps them: its 32-bit field from the
// most significant byte down, and the sum of its sixteen bytes.
inline std::array<uint8_t, 5> GuidRecord(const EFI_GUID& Guid) {
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Guid);
  uint8_t Sum = 0;
  for (int I = 0; I < 16; ++I) Sum = static_cast<uint8_t>(Sum + Bytes[I]);
  return {static_cast<uint8_t>(Guid.Data1 >> 24), static_cast<uint8_t>(Guid.Data1 >> 16),
          static_cast<uint8_t>(Guid.Data1 >> 8), static_cast<uint8_t>(Guid.Data1), Sum};
}

}  // namespace peim::test

#endif  // PEIM_TESTS_TRACE_TRACE_LAYOUT_H_
