// Length of an ASCII text with the engine's format limit as its bound.
#include "bounded_ascii_length.h"

#include "byte_blocks.h"
#include "format.h"

namespace {

constexpr UINTN kBlockMask = kBlockSize - 1;
constexpr UINT32 kBitsPerByte = 8;
constexpr UINT64 kAllBytes = ~0ULL;

// An aligned block that may reach past the terminator (see below).
__attribute__((no_sanitize("address"))) inline UINT64 LoadAlignedBlock(const CHAR8* Source) {
  UINT64 Block = 0;
  __builtin_memcpy(&Block, __builtin_assume_aligned(Source, kBlockSize), kBlockSize);
  return Block;
}

}  // namespace

// The text is scanned in aligned 8-byte blocks from the one that holds its
// first character, whose bytes in front of the text are set to 0xFF so that
// they count as characters and borrow nothing in the zero test. The first byte
// that the test flags is the first zero byte (a flag above it may be false,
// never one below). A block may reach up to 7 bytes past the terminator, or
// before the text: an aligned block never crosses a page, so those reads cannot
// fault, but they are outside the text, hence no address-sanitizer checks here.
//
// With PlainPrefix the blocks are first given the run-end test, up to its first
// flag; the zero test then goes on from that block. The characters in front of
// that flag are plain, none of them zero, so the zero test's first flag in that
// block is still exact. Without it the first pass ends on the first block.
__attribute__((no_sanitize("address"))) UINTN AsciiLengthUpTo(const CHAR8* String, UINTN Limit, UINTN* PlainPrefix) {
  if (Limit == 0) return 0;  // nothing to read, not even the first block
  const UINTN Skipped = reinterpret_cast<UINTN>(String) & kBlockMask;
  UINTN Offset = 0 - Skipped;  // of the block from String, modulo 2^64
  UINT64 Bytes = LoadAlignedBlock(String - Skipped) | ~(kAllBytes << (Skipped * kBitsPerByte));
  if (PlainPrefix != nullptr) {
    UINT64 Ends = 0;
    while ((Ends = RunEnds(Bytes)) == 0) {
      Offset += kBlockSize;
      if (Offset >= Limit) return Limit;
      Bytes = LoadAlignedBlock(String + Offset);
    }
    *PlainPrefix = Offset + __builtin_ctzll(Ends) / kBitsPerByte;
  }
  for (;;) {
    const UINT64 Zeros = ZeroBytes(Bytes);
    if (Zeros != 0) {
      const UINTN Length = Offset + __builtin_ctzll(Zeros) / kBitsPerByte;
      return Length < Limit ? Length : Limit;
    }
    Offset += kBlockSize;
    if (Offset >= Limit) return Limit;  // every character up to the limit read
    Bytes = LoadAlignedBlock(String + Offset);
  }
}

UINTN BoundedAsciiLength(const CHAR8* String) {
  return String == nullptr ? 0 : AsciiLengthUpTo(String, kFormatReadLimit);
}
