// The format engine: entry checks, the scan loop over the format string and
// the terminator.
#include "../include/efi_types.h"
#include "bounded_ascii_length.h"
#include "conversion_dispatch.h"
#include "directive_parser.h"
#include "field_writer.h"
#include "format.h"
#include "format_arguments.h"
#include "format_directive.h"
#include "line_end.h"
#include "output_chars.h"

namespace {

constexpr CHAR8 kDirectiveStart = '%';

// Characters that render as themselves, one output character each: anything
// but the terminator, "%" and the line-end characters.
inline bool IsPlainCharacter(CHAR8 Character) {
  return static_cast<UINT8>(Character) > static_cast<UINT8>(kDirectiveStart) ||
         (Character != 0 && Character != kDirectiveStart && Character != '\n' && Character != '\r');
}

// Writes a directive's field; returns the last format character it consumed.
const CHAR8* RenderDirective(const CHAR8* Format, CHAR8*& Cursor, const CHAR8* End, FormatArguments& Arguments,
                             CHAR8* ValueBuffer) {
  FormatDirective Directive;
  const CHAR8* Conversion = ParseDirective(Format, Arguments, Directive);
  const CHAR8* Last = DispatchConversion(Conversion, Directive, Arguments, ValueBuffer);
  Cursor = WriteField(Cursor, End, Directive);
  return Last;
}

// A line end outside a directive has no width or precision: its text as is.
CHAR8* WriteText(CHAR8* Cursor, const CHAR8* End, const CHAR8* Text) {
  for (; *Text != 0; ++Text) Cursor = FillOutputChars(Cursor, End, 1, static_cast<UINT8>(*Text));
  return Cursor;
}

}  // namespace

UINTN FormatAsciiToBufferV(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, va_list Arguments) {
  if (BufferSize != 0 && Buffer == nullptr) return 0;
  if (BufferSize != 0 && Format == nullptr) return 0;
  if (BufferSize > kFormatMaxBufferSize) return 0;
  if (BoundedAsciiLength(Format) > kFormatMaxFormatLength) return 0;
  if (BufferSize == 0) return 0;

  const CHAR8* const End = Buffer + BufferSize - 1;
  CHAR8* Cursor = Buffer;
  CHAR8 ValueBuffer[kValueBufferSize];
  FormatArguments Slots;
  va_copy(Slots.List, Arguments);

  while (*Format != 0 && Cursor < End) {
    const CHAR8 Character = *Format;
    if (IsPlainCharacter(Character)) {
      // A run of plain characters, one field each, copied while room remains.
      const CHAR8* Run = Format;
      do {
        *Cursor++ = *Run++;
      } while (Cursor < End && IsPlainCharacter(*Run));
      Format = Run;
      continue;
    }
    if (Character == kDirectiveStart) {
      Format = RenderDirective(Format, Cursor, End, Slots, ValueBuffer);
    } else {
      Cursor = WriteText(Cursor, End, TranslateLineEnd(Format));
    }
    ++Format;
  }
  va_end(Slots.List);

  const UINTN Length = static_cast<UINTN>(Cursor - Buffer);
  FillOutputChars(Cursor, End + 1, 1, 0);
  return Length;
}

UINTN FormatAsciiToBuffer(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  const UINTN Length = FormatAsciiToBufferV(Buffer, BufferSize, Format, Arguments);
  va_end(Arguments);
  return Length;
}
