// Line ends: "\n", "\n\r" and "\r\n" all render as "\r\n"; a lone "\r" stays.
#ifndef PEIM_PRINT_LINE_END_H_
#define PEIM_PRINT_LINE_END_H_

#include "../include/efi_types.h"

inline constexpr CHAR8 kLineEndText[] = "\r\n";
inline constexpr CHAR8 kCarriageReturnText[] = "\r";

// Character points at a "\n" or "\r". Returns the text it renders as and
// advances Character over the partner character that the line end consumes.
inline const CHAR8* TranslateLineEnd(const CHAR8*& Character) {
  const CHAR8 Partner = *Character == '\n' ? '\r' : '\n';
  const bool Paired = Character[1] == Partner;
  if (Paired) ++Character;
  return (Paired || Partner == '\r') ? kLineEndText : kCarriageReturnText;
}

#endif  // PEIM_PRINT_LINE_END_H_
