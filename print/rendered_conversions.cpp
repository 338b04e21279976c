// GUID, time and status conversions. Their texts are fixed layouts of
// zero-filled fields, written straight into the value buffer: each field's
// digits are exactly what the integer conversions give for the registry form
// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", the time form
// "%02d/%02d/%04d  %02d:%02d" and the status form "%08X", without a nested
// render and its frame.
#include "rendered_conversions.h"

#include "../include/mem.h"
#include "fast_paths.h"
#include "format_directive.h"
#include "null_markers.h"
#include "status_names.h"
#include "value_digits.h"

namespace {

constexpr UINT32 kBitsPerByte = 8;
constexpr UINT32 kDigitsPerByte = 2;
constexpr UINTN kStatusDigits = 8;

// One field of a fixed text layout: the little-endian integer of Size bytes at
// Offset in the record, in at least two digits per byte, then Separator (when
// not zero). A field of Size 0 adds its separator alone.
struct TextField {
  UINT8 Offset;
  UINT8 Size;
  CHAR8 Separator;
};

struct RecordLayout {
  const CHAR8* NullMarker;
  const TextField* Fields;
  UINT32 Count;
  UINT32 Radix;
};

// EFI_GUID: the 32-bit field, the two 16-bit fields, then bytes 8 to 15. The
// field tables are packed among the image's constants, not padded to 16 as
// large arrays are.
alignas(1) constexpr TextField kGuidFields[] = {
    {0, 4, '-'}, {4, 2, '-'}, {6, 2, '-'}, {8, 1, 0},  {9, 1, '-'}, {10, 1, 0},
    {11, 1, 0},  {12, 1, 0},  {13, 1, 0},  {14, 1, 0}, {15, 1, 0},
};
constexpr RecordLayout kGuidLayout = {kNullGuidMarker, kGuidFields, sizeof(kGuidFields) / sizeof(TextField), kHexRadix};

// EFI_TIME: Month (offset 2), Day (3), Year (0, 16 bits), two spaces, Hour (4), Minute (5).
alignas(1) constexpr TextField kTimeFields[] = {{2, 1, '/'}, {3, 1, '/'}, {0, 2, ' '},
                                                {0, 0, ' '}, {4, 1, ':'}, {5, 1, 0}};
constexpr RecordLayout kTimeLayout = {kNullTimeMarker, kTimeFields, sizeof(kTimeFields) / sizeof(TextField),
                                      kDecimalRadix};

// The status fallback: the low 32 bits of the status, kept as a record behind
// the 9 bytes of its text in the value buffer.
constexpr TextField kStatusFields[] = {{0, 4, 0}};
constexpr RecordLayout kStatusLayout = {nullptr, kStatusFields, 1, kHexRadix};
constexpr UINTN kStatusRecordOffset = 16;
static_assert(kStatusRecordOffset >= kStatusDigits + 1 && kStatusRecordOffset + sizeof(UINT32) <= kValueBufferSize);

// Value in Radix with at least Digits digits, zero-filled in front.
[[gnu::always_inline]] inline CHAR8* PutDigits(CHAR8* Out, UINT32 Value, UINTN Digits, UINT32 Radix) {
  UINTN Count = 1;
  for (UINT32 Rest = Value; Rest >= Radix; Rest /= Radix) ++Count;
  if (Count < Digits) Count = Digits;
  CHAR8* const Next = Out + Count;
  for (CHAR8* Digit = Next; Digit != Out;) {
    if (Radix == kHexRadix) {
      *--Digit = kDigitCharacters[Value & kHexDigitMask];
      Value >>= kHexDigitBits;
    } else {
      *--Digit = kDigitCharacters[Value % Radix];
      Value /= Radix;
    }
  }
  return Next;
}

// The same digits with the radix known at compile time, so that each quotient
// is a shift (16) or a product with a reciprocal (10) rather than a divide:
// for the host builds, whose code has no size budget.
template <UINT32 Radix>
[[gnu::always_inline]] inline CHAR8* PutDigitsIn(CHAR8* Out, UINT32 Value, UINTN Digits) {
  return PutDigits(Out, Value, Digits, Radix);
}

// One field's digits in the layout's radix.
[[gnu::always_inline]] inline CHAR8* PutFieldDigits(CHAR8* Out, UINT32 Value, UINTN Digits, UINT32 Radix) {
  if constexpr (kHostSpeedPaths) {
    if (Radix == kHexRadix) return PutDigitsIn<kHexRadix>(Out, Value, Digits);
    return PutDigitsIn<kDecimalRadix>(Out, Value, Digits);
  }
  return PutDigits(Out, Value, Digits, Radix);
}

void TakeRenderedText(FormatDirective& Directive, const CHAR8* Text) {
  Directive.Text = Text;
  Directive.Ucs2Text = false;
}

// Writes the fields of Record as Layout gives them into the value buffer, which
// becomes the field text.
void TakeRecordText(FormatDirective& Directive, CHAR8* ValueBuffer, const UINT8* Record, const RecordLayout& Layout) {
  TakeRenderedText(Directive, ValueBuffer);
  CHAR8* Out = ValueBuffer;
  for (const TextField* Field = Layout.Fields; Field != Layout.Fields + Layout.Count; ++Field) {
    UINT32 Value = 0;
    for (UINTN Index = Field->Size; Index != 0; --Index)
      Value = Value << kBitsPerByte | Record[Field->Offset + Index - 1];
    if (Field->Size != 0) Out = PutFieldDigits(Out, Value, kDigitsPerByte * Field->Size, Layout.Radix);
    if (Field->Separator != 0) *Out++ = Field->Separator;
  }
  *Out = 0;
}

// The record at the next pointer slot, or the layout's null marker.
void ConvertRecord(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer,
                   const RecordLayout& Layout) {
  const UINT8* Record = static_cast<const UINT8*>(NextPointer(Arguments));
  if (Record == nullptr) return TakeRenderedText(Directive, Layout.NullMarker);
  TakeRecordText(Directive, ValueBuffer, Record, Layout);
}

}  // namespace

void ConvertGuid(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer) {
  ConvertRecord(Directive, Arguments, ValueBuffer, kGuidLayout);
}

void ConvertTime(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer) {
  ConvertRecord(Directive, Arguments, ValueBuffer, kTimeLayout);
}

void ConvertStatus(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer) {
  const EFI_STATUS Status = NextSlot(Arguments);
  const CHAR8* Name = StatusName(Status);
  if (Name != nullptr) return TakeRenderedText(Directive, Name);
  UINT8* Record = reinterpret_cast<UINT8*>(ValueBuffer + kStatusRecordOffset);
  WriteUnaligned32(Record, static_cast<UINT32>(Status));
  TakeRecordText(Directive, ValueBuffer, Record, kStatusLayout);
}
