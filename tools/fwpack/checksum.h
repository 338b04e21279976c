// The two checksums of the firmware file system: bytes summed to zero modulo
// 256 (file header and file data) and 16-bit words summed to zero modulo 65536
// (volume header).
#ifndef PEIM_TOOLS_FWPACK_CHECKSUM_H_
#define PEIM_TOOLS_FWPACK_CHECKSUM_H_

#include <cstddef>
#include <span>

#include "include/efi_types.h"

namespace fwpack {

// 8-bit sum of the bytes of Data.
inline UINT8 Sum8(std::span<const UINT8> Data) {
  UINT8 Sum = 0;
  for (UINT8 Byte : Data) Sum = static_cast<UINT8>(Sum + Byte);
  return Sum;
}

// The byte that makes the 8-bit sum of Data and itself zero.
inline UINT8 Checksum8(std::span<const UINT8> Data) { return static_cast<UINT8>(0x100 - Sum8(Data)); }

// 16-bit sum of the little-endian words of Data (an even number of bytes).
inline UINT16 Sum16(std::span<const UINT8> Data) {
  UINT16 Sum = 0;
  for (size_t I = 0; I + 1 < Data.size(); I += 2) Sum = static_cast<UINT16>(Sum + (Data[I] | (Data[I + 1] << 8)));
  return Sum;
}

// The word that makes the 16-bit sum of Data and itself zero.
inline UINT16 Checksum16(std::span<const UINT8> Data) { return static_cast<UINT16>(0x10000 - Sum16(Data)); }

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_CHECKSUM_H_
