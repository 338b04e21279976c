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
// copy through a temporary; equal source and destination do nothing. One copy
// of it in the image: inlined, its two loops would be repeated at every use.
[[gnu::noinline]] inline void CopyMem(void* Destination, const void* Source, UINTN Length) {
  UINT8* Dst = static_cast<UINT8*>(Destination);
  const UINT8* Src = static_cast<const UINT8*>(Source);
  if (Dst == Src || Length == 0) return;
  if (Dst < Src || Dst >= Src + Length) {
    for (UINTN I = 0; I < Length; ++I) Dst[I] = Src[I];
  } else {
    for (UINTN I = Length; I > 0; --I) Dst[I - 1] = Src[I - 1];
  }
}

// Little-endian loads and stores without alignment requirement. The module
// runs on x64 and its host builds on little-endian machines only, so the native
// byte order of a byte-wise copy is the little-endian one: one unaligned move
// each instead of a loop over the bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the unaligned accessors assume a little-endian machine");

inline UINT64 ReadUnaligned64(const void* Source) {
  UINT64 Value = 0;
  __builtin_memcpy(&Value, Source, sizeof(Value));
  return Value;
}

inline void WriteUnaligned64(void* Destination, UINT64 Value) { __builtin_memcpy(Destination, &Value, sizeof(Value)); }

inline UINT32 ReadUnaligned32(const void* Source) {
  UINT32 Value = 0;
  __builtin_memcpy(&Value, Source, sizeof(Value));
  return Value;
}

inline void WriteUnaligned32(void* Destination, UINT32 Value) { __builtin_memcpy(Destination, &Value, sizeof(Value)); }

inline UINT16 ReadUnaligned16(const void* Source) {
  UINT16 Value = 0;
  __builtin_memcpy(&Value, Source, sizeof(Value));
  return Value;
}

#endif  // PEIM_INCLUDE_MEM_H_
