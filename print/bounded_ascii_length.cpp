// Length of an ASCII text with the engine's format limit as its bound.
#include "bounded_ascii_length.h"

#include "byte_blocks.h"
#include "format.h"

namespace {

// The most characters ever read: the limit and one more to tell "longer".
constexpr UINTN kReadLimit = kFormatMaxFormatLength + 1;

inline bool IsBlockAligned(const CHAR8* Character) {
  return (reinterpret_cast<UINTN>(Character) & (kBlockSize - 1)) == 0;
}

// An aligned block that may reach past the terminator (see below).
__attribute__((no_sanitize("address"))) inline UINT64 LoadAlignedBlock(const CHAR8* Source) {
  UINT64 Block = 0;
  __builtin_memcpy(&Block, Source, kBlockSize);
  return Block;
}

}  // namespace

// The middle of the text is scanned in aligned 8-byte blocks that lie wholly
// below the read limit. The block that holds the terminator may reach up to 7
// bytes past it: an aligned block never crosses a page, so that read cannot
// fault, but it is outside the text, hence no address-sanitizer checks here.
__attribute__((no_sanitize("address"))) UINTN BoundedAsciiLength(const CHAR8* String) {
  if (String == nullptr) return 0;
  UINTN Index = 0;
  for (; !IsBlockAligned(String + Index); ++Index) {
    if (String[Index] == 0) return Index;
  }
  for (; Index + kBlockSize <= kReadLimit; Index += kBlockSize) {
    if (ZeroBytes(LoadAlignedBlock(String + Index)) != 0) break;
  }
  for (; Index < kReadLimit; ++Index) {
    if (String[Index] == 0) return Index;
  }
  return kReadLimit;
}
