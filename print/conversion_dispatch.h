// Chooses what a directive's conversion character renders. Letters are
// case-sensitive; an unknown conversion character is rendered as itself.
// Inlined into the engine's scan loop; the conversions g, t and r, rare in
// messages, stay calls of their own.
#ifndef PEIM_PRINT_CONVERSION_DISPATCH_H_
#define PEIM_PRINT_CONVERSION_DISPATCH_H_

#include "../include/efi_types.h"
#include "format_arguments.h"
#include "format_directive.h"
#include "integer_conversion.h"
#include "line_end.h"
#include "rendered_conversions.h"
#include "string_conversions.h"

inline constexpr CHAR8 kEmptyFieldText[] = "";

// The character itself as a one-character text in the value buffer.
inline void TakeConversionCharacter(FormatDirective& Directive, CHAR8 Character, CHAR8* ValueBuffer) {
  ValueBuffer[0] = Character;
  ValueBuffer[1] = 0;
  Directive.Text = ValueBuffer;
}

// Conversion points at the conversion character (or the format's terminating
// zero). Sets the field text of Directive, taking the slots the conversion
// needs. Returns the position of the last format character the directive
// consumed; the scan loop moves on from there.
[[gnu::always_inline]] inline const CHAR8* DispatchConversion(const CHAR8* Conversion, FormatDirective& Directive,
                                                              FormatArguments& Arguments, CHAR8* ValueBuffer) {
  switch (*Conversion) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      ConvertInteger(*Conversion, Directive, Arguments, ValueBuffer);
      break;
    case 'a':
      ConvertAsciiString(Directive, Arguments);
      break;
    case 's':
    case 'S':
      ConvertUcs2String(Directive, Arguments);
      break;
    case 'c':
      ConvertCharacter(Directive, Arguments, ValueBuffer);
      break;
    case 'g':
      ConvertGuid(Directive, Arguments, ValueBuffer);
      break;
    case 't':
      ConvertTime(Directive, Arguments, ValueBuffer);
      break;
    case 'r':
      ConvertStatus(Directive, Arguments, ValueBuffer);
      break;
    case '\n':
    case '\r':
      Directive.Text = TranslateLineEnd(Conversion);
      break;
    case 0:
      // The format ends inside the directive: an empty field, and the scan
      // loop stops on the terminator after it.
      Directive.Text = kEmptyFieldText;
      Directive.Precision = 0;
      return Conversion - 1;
    default:
      TakeConversionCharacter(Directive, *Conversion, ValueBuffer);
      break;
  }
  return Conversion;
}

#endif  // PEIM_PRINT_CONVERSION_DISPATCH_H_
