// String and character conversions.
#include "string_conversions.h"

#include "null_markers.h"

namespace {

// Each conversion takes one argument slot and leaves a text pointer with its encoding in the
// directive; measuring and writing follow later.
constexpr UINT32 kByteBits = 8;

// Without a given precision the field is exactly the text.
void TakeText(FormatDirective& Directive, const void* Text, bool Ucs2) {
  if (Text == nullptr) {
    Text = kNullStringMarker;
    // The marker is ASCII, so the flag is cleared even for a UCS-2 argument.
    Ucs2 = false;
  }
  Directive.Text = Text;
  Directive.Ucs2Text = Ucs2;
  // Replaces the default of 1, which is meant for numbers; a given precision stays, even 0.
  if (!Directive.PrecisionGiven) Directive.Precision = 0;
}

}  // namespace

void ConvertAsciiString(FormatDirective& Directive, FormatArguments& Arguments) {
  TakeText(Directive, NextPointer(Arguments), false);
}

void ConvertUcs2String(FormatDirective& Directive, FormatArguments& Arguments) {
  TakeText(Directive, NextPointer(Arguments), true);
}

void ConvertCharacter(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer) {
  const UINT16 Unit = static_cast<UINT16>(NextSlot(Arguments));
  // Low byte first, then a two-byte terminator: 0x0041 becomes 41 00 00 00.
  ValueBuffer[0] = static_cast<CHAR8>(Unit);
  ValueBuffer[1] = static_cast<CHAR8>(Unit >> kByteBits);
  ValueBuffer[2] = 0;
  ValueBuffer[3] = 0;
  Directive.Text = ValueBuffer;
  Directive.Ucs2Text = true;
}
