// The TE (terse executable) image header: a PE32+ image with everything before
// its section table (DOS header, PE signature, file header, optional header)
// replaced by this 40-byte header. RVAs, the entry point and the two data
// directories keep their PE values; a byte at PE file offset F lies at TE file
// offset F - StrippedSize + sizeof(TeHeader).
#ifndef PEIM_EMU_TE_FORMAT_H_
#define PEIM_EMU_TE_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "pe_format.h"

namespace peim::emu {

constexpr uint16_t kTeSignature = 0x5A56;  // "VZ"

// Indices of the TE header's two data directories.
constexpr size_t kTeDirectoryBaseRelocation = 0;
constexpr size_t kTeDirectoryDebug = 1;
constexpr size_t kTeDirectoryCount = 2;

struct TeHeader {
  uint16_t Signature;
  uint16_t Machine;
  uint8_t NumberOfSections;
  uint8_t Subsystem;
  uint16_t StrippedSize;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  PeDataDirectory DataDirectory[kTeDirectoryCount];
};
static_assert(sizeof(TeHeader) == 40, "TE header is 40 bytes");
static_assert(offsetof(TeHeader, StrippedSize) == 6, "StrippedSize at 6");
static_assert(offsetof(TeHeader, ImageBase) == 16, "ImageBase at 16");
static_assert(offsetof(TeHeader, DataDirectory) == 24, "data directories at 24");

constexpr size_t kTeHeaderSize = sizeof(TeHeader);

// The address of RVA 0 of a TE image whose header lies at HeaderAddress: what
// its absolute addresses must have been rebased to for it to run where it lies.
constexpr uint64_t TeImageBaseAt(uint64_t HeaderAddress, uint16_t StrippedSize) {
  return HeaderAddress + kTeHeaderSize - StrippedSize;
}

}  // namespace peim::emu

#endif  // PEIM_EMU_TE_FORMAT_H_
