// The one way the engine writes into the caller's buffer: bounded by an end
// position that is never written past.
#ifndef PEIM_PRINT_OUTPUT_CHARS_H_
#define PEIM_PRINT_OUTPUT_CHARS_H_

#include "../include/efi_types.h"

// Writes the low 8 bits of Character up to Repeat times (none for Repeat <= 0),
// stopping once Cursor reaches End. Returns the advanced cursor.
[[gnu::always_inline]] inline CHAR8* FillOutputChars(CHAR8* Cursor, const CHAR8* End, INT64 Repeat, UINT16 Character) {
  for (; Repeat > 0 && Cursor < End; --Repeat) *Cursor++ = static_cast<CHAR8>(Character);
  return Cursor;
}

// Writes Character once unless Cursor has reached End. Returns the advanced cursor.
[[gnu::always_inline]] inline CHAR8* WriteOutputChar(CHAR8* Cursor, const CHAR8* End, CHAR8 Character) {
  if (Cursor < End) *Cursor++ = Character;
  return Cursor;
}

#endif  // PEIM_PRINT_OUTPUT_CHARS_H_
