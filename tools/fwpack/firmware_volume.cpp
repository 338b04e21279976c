// Firmware volume construction.
#include "tools/fwpack/firmware_volume.h"

#include <cstring>
#include <stdexcept>

#include "tools/fwpack/checksum.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/numbers.h"

namespace fwpack {

namespace {

// Assembles a firmware volume in one buffer: erased bytes first, then the header and block map
// over its start, then the files behind them. A first pass over the files finds the room they
// need, and a second places them by the same rounding, so the copies stay inside the buffer. The
// header is stored twice, because its checksum is taken over the stored header and block map while
// the checksum field is still zero. The polarity helpers decide how blank space and state bytes
// look in the result.
constexpr size_t kBlockMapEntries = 2;  // one run of blocks, then the terminator
constexpr size_t kHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + kBlockMapEntries * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
static_assert(kHeaderLength % kFileAlignment == 0, "the first file follows the header directly");

// The volume's base is page-aligned, which covers every file data alignment
// the module's file asks for.
constexpr UINT32 kVolumeAlignmentLog2 = 12;
constexpr UINT32 kVolumeAttributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                                     (kVolumeAlignmentLog2 << kVolumeAlignmentShift);
constexpr UINT8 kErasedOne = 0xFF;

}  // namespace

UINT8 ErasedByte(bool ErasePolarity) { return ErasePolarity ? kErasedOne : 0; }

// Erase polarity 1: a set state bit is stored as 0.
UINT8 StoredState(UINT8 State, bool ErasePolarity) { return ErasePolarity ? static_cast<UINT8>(~State) : State; }

Bytes BuildFirmwareVolume(std::span<const Bytes> Files, UINT32 BlockSize) {
  VolumeShape Shape;
  Shape.BlockSize = BlockSize;
  return BuildFirmwareVolume(Files, Shape);
}

Bytes BuildFirmwareVolume(std::span<const Bytes> Files, VolumeShape Shape) {
  const UINT32 BlockSize = Shape.BlockSize;
  // Zero would pass the multiple-of-8 test and then divide by zero where the block count is
  // derived.
  if (BlockSize == 0 || BlockSize % kFileAlignment != 0) throw std::invalid_argument("bad block size");

  size_t End = kHeaderLength;
  for (const Bytes& File : Files) {
    if (File.size() < sizeof(EFI_FFS_FILE_HEADER)) throw std::invalid_argument("file shorter than its header");
    End = AlignUp(End, kFileAlignment) + File.size();
  }
  // With 4096-byte blocks, files ending at offset 5000 round up to 8192 bytes, two blocks. A count
  // given by the caller is taken as it is and checked next.
  const size_t NumBlocks = Shape.Blocks != 0 ? Shape.Blocks : AlignUp(End, BlockSize) / BlockSize;
  if (NumBlocks * BlockSize < End) throw std::invalid_argument("the files do not fit the volume");
  Bytes Volume(NumBlocks * BlockSize, ErasedByte(Shape.ErasePolarity));

  EFI_FIRMWARE_VOLUME_HEADER Header = {};
  Header.FileSystemGuid = gEfiFirmwareFileSystem2Guid;
  Header.FvLength = Volume.size();
  Header.Signature = EFI_FVH_SIGNATURE;
  Header.Attributes = kVolumeAttributes | (Shape.ErasePolarity ? EFI_FVB2_ERASE_POLARITY : 0);
  Header.HeaderLength = static_cast<UINT16>(kHeaderLength);
  Header.Revision = EFI_FVH_REVISION;
  const EFI_FV_BLOCK_MAP_ENTRY BlockMap[kBlockMapEntries] = {{static_cast<UINT32>(NumBlocks), BlockSize}, {0, 0}};
  std::memcpy(Volume.data(), &Header, sizeof(Header));
  std::memcpy(Volume.data() + sizeof(Header), BlockMap, sizeof(BlockMap));
  Header.Checksum = Checksum16({Volume.data(), kHeaderLength});
  std::memcpy(Volume.data(), &Header, sizeof(Header));

  size_t At = kHeaderLength;
  for (const Bytes& File : Files) {
    At = AlignUp(At, kFileAlignment);
    std::memcpy(Volume.data() + At, File.data(), File.size());
    // Patched in the volume's copy, so the caller's file stays as it was. With polarity 1 a state
    // of 0x07 is stored as 0xF8.
    UINT8& State = Volume[At + offsetof(EFI_FFS_FILE_HEADER, State)];
    State = StoredState(State, Shape.ErasePolarity);
    At += File.size();
  }
  return Volume;
}

}  // namespace fwpack
