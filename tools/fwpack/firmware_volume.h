// A firmware volume of the second firmware file system holding given files:
// erase polarity 1, files 8-byte aligned, free space erased.
#ifndef PEIM_TOOLS_FWPACK_FIRMWARE_VOLUME_H_
#define PEIM_TOOLS_FWPACK_FIRMWARE_VOLUME_H_

#include <span>

#include "include/efi_types.h"
#include "tools/fwpack/ffs_file.h"

namespace fwpack {

constexpr UINT32 kDefaultBlockSize = 0x1000;

// The volume: header, block map of BlockSize blocks (one run and the zero
// entry), then Files (as BuildFfsFile makes them) with their state bits stored
// for erase polarity 1, each at an 8-byte boundary; the gaps and the rest of
// the last block are 0xFF. Throws std::invalid_argument for a block size that
// is zero or not a multiple of 8, or for a file shorter than its header.
Bytes BuildFirmwareVolume(std::span<const Bytes> Files, UINT32 BlockSize = kDefaultBlockSize);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_FIRMWARE_VOLUME_H_
