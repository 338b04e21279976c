// Length of an ASCII text with the engine's format limit as its bound.
#include "bounded_ascii_length.h"

#include "format.h"

UINTN BoundedAsciiLength(const CHAR8* String) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (String[Length] != 0) {
    if (Length == kFormatMaxFormatLength) return kFormatMaxFormatLength + 1;
    ++Length;
  }
  return Length;
}
