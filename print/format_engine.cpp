// The format engine: entry checks, the scan loop over the format string and
// the terminator.
#include "../include/efi_types.h"
#include "bounded_ascii_length.h"
#include "byte_blocks.h"
#include "conversion_dispatch.h"
#include "directive_parser.h"
#include "fast_paths.h"
#include "field_writer.h"
#include "format.h"
#include "format_arguments.h"
#include "format_directive.h"
#include "line_end.h"
#include "output_chars.h"

namespace {

constexpr UINT64 kUnlimitedLength = ~0ULL;

// Characters that render as themselves, one output character each: anything
// but the terminator, "%" and the line-end characters.
inline bool IsPlainCharacter(CHAR8 Character) {
  return static_cast<UINT8>(Character) > static_cast<UINT8>(kDirectiveStart) ||
         (Character != 0 && Character != kDirectiveStart && Character != '\n' && Character != '\r');
}

// Plain runs are copied a block of eight characters at a time while the block
// holds no character that ends a run (RunEnds) and fits before the end
// position. Blocks are taken only in front of the format's terminator.
constexpr UINT32 kBitsPerByte = 8;

[[maybe_unused]] inline bool IsPlainBlock(UINT64 Block) { return RunEnds(Block) == 0; }

// Copies the run of plain characters at Format (the first one is plain and
// Cursor is before End). FormatEnd is the format's terminator. Returns the
// first character after the run.
const CHAR8* CopyPlainRun(const CHAR8* Format, const CHAR8* FormatEnd, CHAR8*& Cursor, const CHAR8* End) {
  if constexpr (kFastPaths) {
    const UINTN FormatLeft = static_cast<UINTN>(FormatEnd - Format);
    const UINTN Room = static_cast<UINTN>(End - Cursor);
    for (UINTN Left = FormatLeft < Room ? FormatLeft : Room; Left >= kBlockSize; Left -= kBlockSize) {
      const UINT64 Block = LoadBlock(Format);
      if (!IsPlainBlock(Block)) {
        // The lowest flag of the test is exact: the characters in front of it are plain.
        if constexpr (kHostSpeedPaths) {
          for (UINTN Plain = __builtin_ctzll(RunEnds(Block)) / kBitsPerByte; Plain != 0; --Plain) *Cursor++ = *Format++;
        }
        break;
      }
      StoreBlock(Cursor, Block);
      Format += kBlockSize;
      Cursor += kBlockSize;
    }
  }
  while (Cursor < End && IsPlainCharacter(*Format)) *Cursor++ = *Format++;
  return Format;
}

// Copies the format's plain prefix (Count characters, none of them a run end)
// as far as it fits before End, when that is a block or more: blocks without a
// test, the last one overlapping the one before it. A shorter prefix is left
// to the scan loop. Returns the cursor after the copy and advances Format as far.
CHAR8* CopyPlainPrefix(CHAR8* Cursor, const CHAR8* End, const CHAR8*& Format, UINTN Count) {
  const UINTN Room = static_cast<UINTN>(End - Cursor);
  const UINTN Copied = Count < Room ? Count : Room;
  if (Copied < kBlockSize) return Cursor;
  for (UINTN At = 0; At + kBlockSize < Copied; At += kBlockSize) StoreBlock(Cursor + At, LoadBlock(Format + At));
  StoreBlock(Cursor + Copied - kBlockSize, LoadBlock(Format + Copied - kBlockSize));
  Format += Copied;
  return Cursor + Copied;
}

// Writes a directive's field; returns the last format character it consumed.
const CHAR8* RenderDirective(const CHAR8* Format, CHAR8*& Cursor, const CHAR8* End, FormatArguments& Arguments,
                             CHAR8* ValueBuffer) {
  // "%%" is the one character "%", without a field around it (a directive
  // starts only while the cursor is before the end position).
  if (Format[1] == kDirectiveStart) {
    *Cursor++ = kDirectiveStart;
    return Format + 1;
  }
  FormatDirective Directive;
  // A conversion right behind the "%" needs no parse.
  const CHAR8* Conversion =
      IsConversionCharacter(Format[1]) ? Format + 1 : ParseDirective(Format, Arguments, Directive);
  const CHAR8* Last = DispatchConversion(Conversion, Directive, Arguments, ValueBuffer);
  if (!Directive.Ucs2Text && !Directive.DigitsReversed) {
    // An ASCII field text, measured block-wise up to the precision when one is given.
    Directive.Count = AsciiLengthUpTo(static_cast<const CHAR8*>(Directive.Text),
                                      Directive.PrecisionGiven ? Directive.Precision : kUnlimitedLength);
  }
  Cursor = WriteField(Cursor, End, Directive);
  return Last;
}

// A line end outside a directive has no width or precision: its text as is,
// "\r" and, for a full line end, "\n".
CHAR8* WriteText(CHAR8* Cursor, const CHAR8* End, const CHAR8* Text) {
  Cursor = WriteOutputChar(Cursor, End, '\r');
  if (Text == kLineEndText) Cursor = WriteOutputChar(Cursor, End, '\n');
  return Cursor;
}

// The entry checks, the scan loop and the terminator, over the engine's own
// copy of the argument list.
UINTN Render(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, FormatArguments& Slots) {
  if (BufferSize != 0 && Buffer == nullptr) return 0;
  if (BufferSize != 0 && Format == nullptr) return 0;
  if (BufferSize > kFormatMaxBufferSize) return 0;
  UINTN PlainPrefix = 0;
  const UINTN FormatLength = MeasureFormat(Format, PlainPrefix);
  if (FormatLength > kFormatMaxFormatLength) return 0;
  if (BufferSize == 0) return 0;

  const CHAR8* const FormatEnd = Format + FormatLength;
  const CHAR8* const End = Buffer + BufferSize - 1;
  CHAR8* Cursor = Buffer;
  CHAR8 ValueBuffer[kValueBufferSize];

  // The characters in front of the first run end were tested by the measure.
  if (kFastPaths && PlainPrefix >= kBlockSize) Cursor = CopyPlainPrefix(Cursor, End, Format, PlainPrefix);

  while (*Format != 0 && Cursor < End) {
    const CHAR8 Character = *Format;
    if (Character == kDirectiveStart) {
      Format = RenderDirective(Format, Cursor, End, Slots, ValueBuffer) + 1;
    } else if (Character == '\n' || Character == '\r') {
      Cursor = WriteText(Cursor, End, TranslateLineEnd(Format));
      ++Format;
    } else {
      // A plain character's field is the character alone, so a run is copied whole.
      Format = CopyPlainRun(Format, FormatEnd, Cursor, End);
    }
  }

  const UINTN Length = static_cast<UINTN>(Cursor - Buffer);
  *Cursor = 0;  // the terminator: the end position itself at the furthest
  return Length;
}

}  // namespace

// The copy of the list is made first, so that the caller's list is not kept
// aside in the frame while the format length is measured.
UINTN FormatAsciiToBufferV(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, va_list Arguments) {
  FormatArguments Slots;
  va_copy(Slots.List, Arguments);
  const UINTN Length = Render(Buffer, BufferSize, Format, Slots);
  va_end(Slots.List);
  return Length;
}

UINTN FormatAsciiToBuffer(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  const UINTN Length = FormatAsciiToBufferV(Buffer, BufferSize, Format, Arguments);
  va_end(Arguments);
  return Length;
}
