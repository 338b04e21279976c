// The field writer in which every character and conversion of the engine ends.
#include "field_writer.h"

#include "../include/mem.h"
#include "byte_blocks.h"
#include "fast_paths.h"
#include "output_chars.h"

namespace {

constexpr CHAR8 kPadCharacter = ' ';
constexpr CHAR8 kZeroFillCharacter = '0';
constexpr CHAR8 kGroupSeparator = ',';
constexpr UINT32 kGroupSize = 3;

// Field texts as units of Width bytes: 1 for ASCII, 2 for UCS-2, whose units
// are little-endian 16-bit values at any alignment, each written as its first,
// low, byte.
constexpr UINTN kUcs2UnitSize = 2;
inline UINTN UnitWidth(const FormatDirective& Directive) { return Directive.Ucs2Text ? kUcs2UnitSize : 1; }

// The units up to the zero unit, or to Limit when Bounded; each unit is read
// whole, as one unaligned 16-bit load.
UINT64 MeasureUcs2(const UINT8* Text, bool Bounded, UINT64 Limit) {
  const UINT64 Most = Bounded ? Limit : ~0ULL;
  UINT64 Count = 0;
  while (Count < Most && ReadUnaligned16(Text + kUcs2UnitSize * Count) != 0) ++Count;
  return Count;
}

constexpr UINTN kUnitsPerBlock = kBlockSize / kUcs2UnitSize;
constexpr UINT32 kBitsPerByte = 8;

// The low bytes of the four little-endian 16-bit units of Block, in order.
constexpr UINT32 LowBytesOfUnits(UINT64 Block) {
  UINT64 Bytes = Block & kLowByteOfEveryUnit;
  Bytes = (Bytes | Bytes >> kBitsPerByte) & kLowHalfOfEveryWord;
  return static_cast<UINT32>(Bytes | Bytes >> (2 * kBitsPerByte));
}

// The measured texts hold no terminator before Count, so the copies are bounded
// by Count and by the end position only, once for the whole text.
CHAR8* CopyText(CHAR8* Cursor, const CHAR8* End, const UINT8* Text, UINTN Width, UINT64 Count) {
  const UINT64 Room = static_cast<UINT64>(End - Cursor);
  UINT64 Left = Count < Room ? Count : Room;
  if (kFastPaths && Width == 1) {
    for (; Left >= kBlockSize; Left -= kBlockSize, Text += kBlockSize, Cursor += kBlockSize) {
      StoreBlock(Cursor, LoadBlock(reinterpret_cast<const CHAR8*>(Text)));
    }
  } else if (kHostSpeedPaths) {
    // Four UCS-2 units per block, their low bytes gathered into four characters.
    for (; Left >= kUnitsPerBlock; Left -= kUnitsPerBlock, Text += kBlockSize, Cursor += kUnitsPerBlock) {
      WriteUnaligned32(Cursor, LowBytesOfUnits(LoadBlock(reinterpret_cast<const CHAR8*>(Text))));
    }
  }
  for (; Left != 0; --Left, Text += Width) *Cursor++ = static_cast<CHAR8>(*Text);
  return Cursor;
}

// Count digits of digit text read backwards from Digit, as far as they fit
// before End: eight at a time as one block whose byte order is reversed.
CHAR8* CopyDigitsAlone(CHAR8* Cursor, const CHAR8* End, const CHAR8* Digit, UINT64 Count) {
  const UINT64 Room = static_cast<UINT64>(End - Cursor);
  UINT64 Left = Count < Room ? Count : Room;
  if (kFastPaths) {
    for (; Left >= kBlockSize; Left -= kBlockSize, Digit -= kBlockSize, Cursor += kBlockSize) {
      StoreBlock(Cursor, __builtin_bswap64(LoadBlock(Digit - (kBlockSize - 1))));
    }
  }
  for (; Left != 0; --Left) *Cursor++ = *Digit--;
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
      if (Index < Count) Cursor = WriteOutputChar(Cursor, End, kGroupSeparator);
    }
  }
  return Cursor;
}

// The spaces that pad the field to its width, read again where they are
// written rather than kept through the text's copy.
inline INT64 Padding(const FormatDirective& Directive) {
  return static_cast<INT64>(Directive.Width - Directive.Precision);
}

}  // namespace

CHAR8* WriteField(CHAR8* Cursor, const CHAR8* End, FormatDirective& Directive) {
  const UINT8* Text = static_cast<const UINT8*>(Directive.Text);
  if (Directive.DigitsReversed && !Directive.WidthGiven && Directive.Prefix == 0 && !Directive.Grouping &&
      Directive.Precision <= Directive.Count) {
    // Digits alone, without padding, fill, prefix or separators: the copy of
    // the number below writes these and nothing more.
    return CopyDigitsAlone(Cursor, End, reinterpret_cast<const CHAR8*>(Text), Directive.Count);
  }
  if (Directive.Ucs2Text && !Directive.DigitsReversed) {
    Directive.Count = MeasureUcs2(Text, Directive.PrecisionGiven, Directive.Precision);
  }
  if (Directive.Precision < Directive.Count) Directive.Precision = Directive.Count;

  const INT64 Fill = static_cast<INT64>(Directive.Precision - Directive.Count);
  if (Directive.WidthGiven && !Directive.LeftAlign)
    Cursor = FillOutputChars(Cursor, End, Padding(Directive), kPadCharacter);

  if (Directive.IsNumber) {
    UINT64 Index = 0;
    if (Directive.Prefix != 0) {
      Cursor = WriteOutputChar(Cursor, End, Directive.Prefix);
      Index = 1;
    }
    Cursor = FillOutputChars(Cursor, End, Fill, kZeroFillCharacter);
    Cursor = CopyDigits(Cursor, End, Directive, Index);
  } else {
    Cursor = FillOutputChars(Cursor, End, Fill, kPadCharacter);
    Cursor = CopyText(Cursor, End, Text, UnitWidth(Directive), Directive.Count);
  }

  if (Directive.WidthGiven && Directive.LeftAlign)
    Cursor = FillOutputChars(Cursor, End, Padding(Directive), kPadCharacter);
  return Cursor;
}
