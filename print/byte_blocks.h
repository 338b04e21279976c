// Eight characters tested at once as one 64-bit block, for the engine's scans
// over long plain text.
#ifndef PEIM_PRINT_BYTE_BLOCKS_H_
#define PEIM_PRINT_BYTE_BLOCKS_H_

#include "../include/efi_types.h"

constexpr UINTN kBlockSize = 8;
constexpr UINT64 kEveryByteOne = 0x0101010101010101ULL;
constexpr UINT64 kEveryByteHigh = 0x8080808080808080ULL;
// The low byte of every 16-bit unit, and the low half of every 32-bit word.
constexpr UINT64 kLowByteOfEveryUnit = 0x00FF00FF00FF00FFULL;
constexpr UINT64 kLowHalfOfEveryWord = 0x0000FFFF0000FFFFULL;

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

// The characters that end a run of plain format text: "%" and every byte below
// kBelowLineEnds (the terminator, "\n", "\r", and the other control
// characters, which the scan loop's byte loop copies).
constexpr CHAR8 kDirectiveStart = '%';
constexpr UINT8 kBelowLineEnds = '\r' + 1;

// Flags the high bit of every byte of Block that may end a plain run. The
// lowest flag is exact (a flag above it may be false, never one below), so
// the characters in front of it are plain. Bit 7 of a byte and of the byte
// XOR "%" are the same, so one mask of the clear high bits serves both tests.
constexpr UINT64 RunEnds(UINT64 Block) {
  const UINT64 Percent = Block ^ (kEveryByteOne * static_cast<UINT8>(kDirectiveStart));
  return ((Block - kEveryByteOne * kBelowLineEnds) | (Percent - kEveryByteOne)) & ~Block & kEveryByteHigh;
}

#endif  // PEIM_PRINT_BYTE_BLOCKS_H_
