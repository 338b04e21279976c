// A firmware volume of the second firmware file system: an empty one, or one
// holding given files as they are (files 8-byte aligned, free space erased).
#ifndef PEIM_TOOLS_FWPACK_FIRMWARE_VOLUME_H_
#define PEIM_TOOLS_FWPACK_FIRMWARE_VOLUME_H_

#include <span>

#include "include/efi_types.h"
#include "tools/fwpack/ffs_file.h"

namespace fwpack {

constexpr UINT32 kDefaultBlockSize = 0x1000;

struct VolumeShape {
  UINT32 BlockSize = kDefaultBlockSize;
  size_t Blocks = 0;  // 0: as few as hold the files
  bool ErasePolarity = true;
};

// The volume: header, block map of BlockSize blocks (one run and the zero
// entry), then Files (as BuildFfsFile makes them) with their state bits stored
// for the erase polarity, each at an 8-byte boundary; the gaps and the rest of
// the last block are erased (0xFF for erase polarity 1, else 0x00). Throws
// std::invalid_argument for a block size that is zero or not a multiple of 8,
// for a file shorter than its header, or for files that do not fit Blocks.
Bytes BuildFirmwareVolume(std::span<const Bytes> Files, VolumeShape Shape = {});
Bytes BuildFirmwareVolume(std::span<const Bytes> Files, UINT32 BlockSize);

// The byte of erased flash and the state byte of a valid file in a volume of
// that erase polarity.
UINT8 ErasedByte(bool ErasePolarity);
UINT8 StoredState(UINT8 State, bool ErasePolarity);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_FIRMWARE_VOLUME_H_
