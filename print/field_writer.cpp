// The field writer in which every character and conversion of the engine ends.
#include "field_writer.h"

#include "output_chars.h"

namespace {

constexpr CHAR8 kPadCharacter = ' ';
constexpr CHAR8 kZeroFillCharacter = '0';
constexpr CHAR8 kGroupSeparator = ',';
constexpr UINT32 kGroupSize = 3;

// Field texts as units of Width bytes: 1 for ASCII, 2 for UCS-2, whose units
// are little-endian 16-bit values at any alignment. A unit is zero when its
// first and last bytes are (the same byte for ASCII), and is written as its
// first, low, byte.
inline UINTN UnitWidth(const FormatDirective& Directive) { return Directive.Ucs2Text ? 2 : 1; }

inline bool IsTerminator(const UINT8* Unit, UINTN Width) { return (Unit[0] | Unit[Width - 1]) == 0; }

UINT64 MeasureText(const UINT8* Text, UINTN Width, bool Bounded, UINT64 Limit) {
  UINT64 Count = 0;
  while ((!Bounded || Count < Limit) && !IsTerminator(Text + Count * Width, Width)) ++Count;
  return Count;
}

// The measured texts hold no terminator before Count, so the copies are bounded
// by Count and by the end position only.
CHAR8* CopyText(CHAR8* Cursor, const CHAR8* End, const UINT8* Text, UINTN Width, UINT64 Count) {
  for (UINT64 Index = 0; Index < Count && Cursor < End; ++Index) *Cursor++ = static_cast<CHAR8>(Text[Index * Width]);
  return Cursor;
}

// Digit text is read most significant digit first, back towards its leading
// zero byte; with Grouping a separator follows each completed group of three.
// Once the end position is reached nothing more of the field is written, so
// the copies stop there.
CHAR8* CopyDigits(CHAR8* Cursor, const CHAR8* End, const FormatDirective& Directive, UINT64 Index) {
  const CHAR8* Digit = static_cast<const CHAR8*>(Directive.Text);
  const UINT64 Count = Directive.Count;
  if (!Directive.Grouping) {
    for (; Index < Count && *Digit != 0 && Cursor < End; ++Index) *Cursor++ = *Digit--;
    return Cursor;
  }
  UINT32 GroupCounter = Directive.GroupCounter;
  while (Index < Count && *Digit != 0 && Cursor < End) {
    *Cursor++ = *Digit--;
    ++Index;
    if (++GroupCounter == kGroupSize) {
      GroupCounter = 0;
      ++Index;
      if (Index < Count) Cursor = FillOutputChars(Cursor, End, 1, kGroupSeparator);
    }
  }
  return Cursor;
}

}  // namespace

CHAR8* WriteField(CHAR8* Cursor, const CHAR8* End, FormatDirective& Directive) {
  const UINT8* Text = static_cast<const UINT8*>(Directive.Text);
  if (!Directive.DigitsReversed) {
    Directive.Count = MeasureText(Text, UnitWidth(Directive), Directive.PrecisionGiven, Directive.Precision);
  }
  if (Directive.Precision < Directive.Count) Directive.Precision = Directive.Count;

  const INT64 Padding = static_cast<INT64>(Directive.Width - Directive.Precision);
  const INT64 Fill = static_cast<INT64>(Directive.Precision - Directive.Count);
  if (Directive.WidthGiven && !Directive.LeftAlign) Cursor = FillOutputChars(Cursor, End, Padding, kPadCharacter);

  if (Directive.IsNumber) {
    UINT64 Index = 0;
    if (Directive.Prefix != 0) {
      Cursor = FillOutputChars(Cursor, End, 1, static_cast<UINT8>(Directive.Prefix));
      Index = 1;
    }
    Cursor = FillOutputChars(Cursor, End, Fill, kZeroFillCharacter);
    Cursor = CopyDigits(Cursor, End, Directive, Index);
  } else {
    Cursor = FillOutputChars(Cursor, End, Fill, kPadCharacter);
    Cursor = CopyText(Cursor, End, Text, UnitWidth(Directive), Directive.Count);
  }

  if (Directive.WidthGiven && Directive.LeftAlign) Cursor = FillOutputChars(Cursor, End, Padding, kPadCharacter);
  return Cursor;
}
