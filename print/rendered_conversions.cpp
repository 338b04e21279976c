// GUID, time and status conversions.
#include "rendered_conversions.h"

#include "../include/mem.h"
#include "format.h"
#include "null_markers.h"
#include "status_names.h"

namespace {

constexpr CHAR8 kGuidFormat[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 kTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 kStatusFormat[] = "%08X";

// EFI_GUID layout.
constexpr UINTN kGuidData2Offset = 4;
constexpr UINTN kGuidData3Offset = 6;
constexpr UINTN kGuidData4Offset = 8;

// The fields of EFI_TIME that are shown.
constexpr UINTN kTimeYearOffset = 0;
constexpr UINTN kTimeMonthOffset = 2;
constexpr UINTN kTimeDayOffset = 3;
constexpr UINTN kTimeHourOffset = 4;
constexpr UINTN kTimeMinuteOffset = 5;

void TakeRenderedText(FormatDirective& Directive, const CHAR8* Text) {
  Directive.Text = Text;
  Directive.Ucs2Text = false;
}

}  // namespace

void ConvertGuid(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer) {
  const UINT8* Guid = static_cast<const UINT8*>(NextPointer(Arguments));
  if (Guid == nullptr) return TakeRenderedText(Directive, kNullGuidMarker);
  const UINT8* Data4 = Guid + kGuidData4Offset;
  FormatAsciiToBuffer(ValueBuffer, kValueBufferSize, kGuidFormat, UINT64{ReadUnaligned32(Guid)},
                      UINT64{ReadUnaligned16(Guid + kGuidData2Offset)},
                      UINT64{ReadUnaligned16(Guid + kGuidData3Offset)}, UINT64{Data4[0]}, UINT64{Data4[1]},
                      UINT64{Data4[2]}, UINT64{Data4[3]}, UINT64{Data4[4]}, UINT64{Data4[5]}, UINT64{Data4[6]},
                      UINT64{Data4[7]});
  TakeRenderedText(Directive, ValueBuffer);
}

void ConvertTime(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer) {
  const UINT8* Time = static_cast<const UINT8*>(NextPointer(Arguments));
  if (Time == nullptr) return TakeRenderedText(Directive, kNullTimeMarker);
  FormatAsciiToBuffer(ValueBuffer, kValueBufferSize, kTimeFormat, UINT64{Time[kTimeMonthOffset]},
                      UINT64{Time[kTimeDayOffset]}, UINT64{ReadUnaligned16(Time + kTimeYearOffset)},
                      UINT64{Time[kTimeHourOffset]}, UINT64{Time[kTimeMinuteOffset]});
  TakeRenderedText(Directive, ValueBuffer);
}

void ConvertStatus(FormatDirective& Directive, FormatArguments& Arguments, CHAR8* ValueBuffer) {
  const EFI_STATUS Status = NextSlot(Arguments);
  const CHAR8* Name = StatusName(Status);
  if (Name != nullptr) return TakeRenderedText(Directive, Name);
  FormatAsciiToBuffer(ValueBuffer, kValueBufferSize, kStatusFormat, UINT64{Status});
  TakeRenderedText(Directive, ValueBuffer);
}
