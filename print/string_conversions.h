// The text conversions a, s/S and c: they choose the field text and its kind.
// Inlined into the engine's conversion dispatch.
#ifndef PEIM_PRINT_STRING_CONVERSIONS_H_
#define PEIM_PRINT_STRING_CONVERSIONS_H_

#include "../include/efi_types.h"
#include "format_arguments.h"
#include "format_directive.h"
#include "null_markers.h"

constexpr UINT32 kUcs2HighByteShift = 8;

// Without a given precision the field is exactly the text.
inline void TakeStringText(FormatDirective& Directive, const void* Text, bool Ucs2) {
  if (Text == nullptr) {
    Text = kNullStringMarker;
    Ucs2 = false;
  }
  Directive.Text = Text;
  Directive.Ucs2Text = Ucs2;
  if (!Directive.PrecisionGiven) Directive.Precision = 0;
}

// "a": an ASCII text pointer; null shows the null-string marker.
[[gnu::always_inline]] inline void ConvertAsciiString(FormatDirective& Directive, FormatArguments& Arguments) {
  TakeStringText(Directive, NextPointer(Arguments), false);
}

// "s", "S": a UCS-2 text pointer; null shows the (ASCII) null-string marker.
[[gnu::always_inline]] inline void ConvertUcs2String(FormatDirective& Directive, FormatArguments& Arguments) {
  TakeStringText(Directive, NextPointer(Arguments), true);
}

// "c": the low 16 bits of the slot as one UCS-2 character, kept in ValueBuffer.
[[gnu::always_inline]] inline void ConvertCharacter(FormatDirective& Directive, FormatArguments& Arguments,
                                                    CHAR8* ValueBuffer) {
  const UINT16 Unit = static_cast<UINT16>(NextSlot(Arguments));
  ValueBuffer[0] = static_cast<CHAR8>(Unit);
  ValueBuffer[1] = static_cast<CHAR8>(Unit >> kUcs2HighByteShift);
  ValueBuffer[2] = 0;
  ValueBuffer[3] = 0;
  Directive.Text = ValueBuffer;
  Directive.Ucs2Text = true;
}

#endif  // PEIM_PRINT_STRING_CONVERSIONS_H_
