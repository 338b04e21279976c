// The field writer in which every character and conversion of the engine ends.
#include "field_writer.h"

#include "output_chars.h"

namespace {

constexpr CHAR8 kPadCharacter = ' ';
constexpr CHAR8 kZeroFillCharacter = '0';
constexpr CHAR8 kGroupSeparator = ',';
constexpr UINT32 kGroupSize = 3;

// UCS-2 units are little-endian 16-bit values at any alignment.
inline UINT16 Ucs2Unit(const UINT8* Text, UINT64 Index) {
  return static_cast<UINT16>(Text[2 * Index] | (Text[2 * Index + 1] << 8));
}

UINT64 MeasureAscii(const CHAR8* Text, bool Bounded, UINT64 Limit) {
  UINT64 Count = 0;
  if (Bounded) {
    while (Count < Limit && Text[Count] != 0) ++Count;
  } else {
    while (Text[Count] != 0) ++Count;
  }
  return Count;
}

UINT64 MeasureUcs2(const UINT8* Text, bool Bounded, UINT64 Limit) {
  UINT64 Count = 0;
  while ((!Bounded || Count < Limit) && Ucs2Unit(Text, Count) != 0) ++Count;
  return Count;
}

// The measured texts hold no terminator before Count, so the copies are bounded
// by Count and by the end position only.
CHAR8* CopyAscii(CHAR8* Cursor, const CHAR8* End, const CHAR8* Text, UINT64 Count) {
  for (UINT64 Index = 0; Index < Count && Cursor < End; ++Index) *Cursor++ = Text[Index];
  return Cursor;
}

CHAR8* CopyUcs2(CHAR8* Cursor, const CHAR8* End, const UINT8* Text, UINT64 Count) {
  for (UINT64 Index = 0; Index < Count && Cursor < End; ++Index) *Cursor++ = static_cast<CHAR8>(Text[2 * Index]);
  return Cursor;
}

// Digit text is read most significant digit first, back towards its leading
// zero byte; with Grouping a separator follows each completed group of three.
CHAR8* CopyDigits(CHAR8* Cursor, const CHAR8* End, FormatDirective& Directive, UINT64 Index) {
  const CHAR8* Digit = static_cast<const CHAR8*>(Directive.Text);
  const UINT64 Count = Directive.Count;
  if (!Directive.Grouping) {
    for (; Index < Count && *Digit != 0 && Cursor < End; ++Index) *Cursor++ = *Digit--;
    return Cursor;
  }
  UINT32 GroupCounter = Directive.GroupCounter;
  while (Index < Count && *Digit != 0) {
    Cursor = FillOutputChars(Cursor, End, 1, static_cast<UINT8>(*Digit--));
    ++Index;
    if (++GroupCounter == kGroupSize) {
      GroupCounter = 0;
      ++Index;
      if (Index < Count) Cursor = FillOutputChars(Cursor, End, 1, kGroupSeparator);
    }
  }
  Directive.GroupCounter = GroupCounter;
  return Cursor;
}

}  // namespace

CHAR8* WriteField(CHAR8* Cursor, const CHAR8* End, FormatDirective& Directive) {
  if (!Directive.DigitsReversed) {
    Directive.Count =
        Directive.Ucs2Text
            ? MeasureUcs2(static_cast<const UINT8*>(Directive.Text), Directive.PrecisionGiven, Directive.Precision)
            : MeasureAscii(static_cast<const CHAR8*>(Directive.Text), Directive.PrecisionGiven, Directive.Precision);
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
    Cursor = Directive.Ucs2Text ? CopyUcs2(Cursor, End, static_cast<const UINT8*>(Directive.Text), Directive.Count)
                                : CopyAscii(Cursor, End, static_cast<const CHAR8*>(Directive.Text), Directive.Count);
  }

  if (Directive.WidthGiven && Directive.LeftAlign) Cursor = FillOutputChars(Cursor, End, Padding, kPadCharacter);
  return Cursor;
}
