// Eight characters tested at once as one 64-bit block, for the engine's scans
// over long plain text.
#ifndef PEIM_PRINT_BYTE_BLOCKS_H_
#define PEIM_PRINT_BYTE_BLOCKS_H_

#include "../include/efi_types.h"

constexpr UINTN kBlockSize = 8;
constexpr UINT64 kEveryByteOne = 0x0101010101010101ULL;
constexpr UINT64 kEveryByteHigh = 0x8080808080808080ULL;

// Nonzero exactly when some byte of Block is zero.
constexpr UINT64 ZeroBytes(UINT64 Block) { return (Block - kEveryByteOne) & ~Block & kEveryByteHigh; }

// True when some byte of Block equals Byte.
constexpr bool HoldsByte(UINT64 Block, UINT8 Byte) { return ZeroBytes(Block ^ (kEveryByteOne * Byte)) != 0; }

// The block at Source, read at any alignment.
inline UINT64 LoadBlock(const CHAR8* Source) {
  UINT64 Block = 0;
  __builtin_memcpy(&Block, Source, kBlockSize);
  return Block;
}

inline void StoreBlock(CHAR8* Destination, UINT64 Block) { __builtin_memcpy(Destination, &Block, kBlockSize); }

#endif  // PEIM_PRINT_BYTE_BLOCKS_H_
