// Length of an ASCII text with the engine's format limit as its bound.
#include "bounded_ascii_length.h"

#include "byte_blocks.h"
#include "format.h"

namespace {

// The most characters ever read: the limit and one more to tell "longer".
constexpr UINTN kReadLimit = kFormatMaxFormatLength + 1;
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
__attribute__((no_sanitize("address"))) UINTN AsciiLengthUpTo(const CHAR8* String, UINTN Limit) {
  if (Limit == 0) return 0;  // nothing to read, not even the first block
  const UINTN Skipped = reinterpret_cast<UINTN>(String) & kBlockMask;
  const CHAR8* Block = String - Skipped;
  UINT64 InFront = ~(kAllBytes << (Skipped * kBitsPerByte));
  for (;;) {
    const UINT64 Zeros = ZeroBytes(LoadAlignedBlock(Block) | InFront);
    if (Zeros != 0) {
      const UINTN Length = static_cast<UINTN>(Block - String) + __builtin_ctzll(Zeros) / kBitsPerByte;
      return Length < Limit ? Length : Limit;
    }
    Block += kBlockSize;
    if (static_cast<UINTN>(Block - String) >= Limit) return Limit;  // every character up to the limit read
    InFront = 0;
  }
}

UINTN BoundedAsciiLength(const CHAR8* String) { return String == nullptr ? 0 : AsciiLengthUpTo(String, kReadLimit); }
