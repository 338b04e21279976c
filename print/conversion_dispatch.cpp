// Conversion dispatch: letters are case-sensitive; an unknown conversion
// character is rendered as itself.
#include "conversion_dispatch.h"

#include "integer_conversion.h"
#include "line_end.h"
#include "rendered_conversions.h"
#include "string_conversions.h"

namespace {

constexpr CHAR8 kEmptyText[] = "";

// The character itself as a one-character text in the value buffer.
void TakeCharacter(FormatDirective& Directive, CHAR8 Character, CHAR8* ValueBuffer) {
  ValueBuffer[0] = Character;
  ValueBuffer[1] = 0;
  Directive.Text = ValueBuffer;
}

}  // namespace

const CHAR8* DispatchConversion(const CHAR8* Conversion, FormatDirective& Directive, FormatArguments& Arguments,
                                CHAR8* ValueBuffer) {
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
      Directive.Text = kEmptyText;
      Directive.Precision = 0;
      return Conversion - 1;
    default:
      TakeCharacter(Directive, *Conversion, ValueBuffer);
      break;
  }
  return Conversion;
}
