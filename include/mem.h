// Memory primitives of the module. They never call a C library.
#ifndef PEIM_INCLUDE_MEM_H_
#define PEIM_INCLUDE_MEM_H_

#include "efi_types.h"

// Writes zero to every byte of the range; the stores are volatile so that the
// zeroing of seed material is never dropped as a dead store.
inline void ZeroMem(void* Buffer, UINTN Length) {
  volatile UINT8* Bytes = static_cast<volatile UINT8*>(Buffer);
  for (UINTN I = 0; I < Length; ++I) Bytes[I] = 0;
}

// Byte copy with memmove semantics: overlapping ranges give the result of a
// copy through a temporary; equal source and destination do nothing.
inline void CopyMem(void* Destination, const void* Source, UINTN Length) {
  UINT8* Dst = static_cast<UINT8*>(Destination);
  const UINT8* Src = static_cast<const UINT8*>(Source);
  if (Dst == Src || Length == 0) return;
  if (Dst < Src || Dst >= Src + Length) {
    for (UINTN I = 0; I < Length; ++I) Dst[I] = Src[I];
  } else {
    for (UINTN I = Length; I > 0; --I) Dst[I - 1] = Src[I - 1];
  }
}

// 64-bit little-endian load and store without alignment requirement.
inline UINT64 ReadUnaligned64(const void* Source) {
  const UINT8* Bytes = static_cast<const UINT8*>(Source);
  UINT64 Value = 0;
  for (int I = 7; I >= 0; --I) Value = (Value << 8) | Bytes[I];
  return Value;
}

inline void WriteUnaligned64(void* Destination, UINT64 Value) {
  UINT8* Bytes = static_cast<UINT8*>(Destination);
  for (int I = 0; I < 8; ++I) {
    Bytes[I] = static_cast<UINT8>(Value);
    Value >>= 8;
  }
}

inline UINT32 ReadUnaligned32(const void* Source) {
  const UINT8* Bytes = static_cast<const UINT8*>(Source);
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) | (static_cast<UINT32>(Bytes[2]) << 16) |
         (static_cast<UINT32>(Bytes[3]) << 24);
}

inline void WriteUnaligned32(void* Destination, UINT32 Value) {
  UINT8* Bytes = static_cast<UINT8*>(Destination);
  for (int I = 0; I < 4; ++I) {
    Bytes[I] = static_cast<UINT8>(Value);
    Value >>= 8;
  }
}

inline UINT16 ReadUnaligned16(const void* Source) {
  const UINT8* Bytes = static_cast<const UINT8*>(Source);
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

#endif  // PEIM_INCLUDE_MEM_H_
