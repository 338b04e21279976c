// The module's debug-message function: renders the message on the stack and
// feeds entry texts to the boot-trace recorder. It displays nothing.
#include "../include/debug_print.h"

#include <stdarg.h>

#include "../platform/debug_observer.h"
#include "../print/format.h"
#include "entry_marker.h"
#include "trace_cmos.h"

namespace {

// At most 254 characters and the terminator.
constexpr UINTN kDebugTextBufferSize = 255;

}  // namespace

BOOLEAN DebugPrint(UINTN Level, const CHAR8* Format, ...) {
  if (Format == nullptr) return TRUE;

  CHAR8 Text[kDebugTextBufferSize];
  va_list Arguments;
  va_start(Arguments, Format);
  const UINTN Length = FormatAsciiToBufferV(Text, kDebugTextBufferSize, Format, Arguments);
  va_end(Arguments);
  ObserveDebugText(Level, Text, Length);

  if (!HasEntryMarker(Text, Length)) return FALSE;
  if (HasPeiCoreEntryMarker(Text, Length)) RotateTraceHistory();
  ENTRY_TRACE_RECORD Record;
  ParseEntryGuid(Text, Length, &Record);
  RecordEntryGuid(&Record);
  ReadRtcTimestamp(&Record);
  RecordEntryTimestamp(&Record);
  ClearTraceScratch();
  return TRUE;
}
