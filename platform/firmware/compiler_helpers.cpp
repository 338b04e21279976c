// The helpers that compilers may emit calls to (structure zeroing and copies),
// provided by the module itself: the firmware links no C library.
#include "../../include/mem.h"

extern "C" {

void* memset(void* Destination, int Value, size_t Length) {
  volatile UINT8* Bytes = static_cast<volatile UINT8*>(Destination);
  for (size_t I = 0; I < Length; ++I) Bytes[I] = static_cast<UINT8>(Value);
  return Destination;
}

void* memmove(void* Destination, const void* Source, size_t Length) {
  CopyMem(Destination, Source, Length);
  return Destination;
}

void* memcpy(void* Destination, const void* Source, size_t Length) {
  CopyMem(Destination, Source, Length);
  return Destination;
}

}  // extern "C"
