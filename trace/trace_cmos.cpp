// The CMOS trace store: slot 0, the history rotation and the RTC timestamp,
// all reached through the index/data port pairs of the CPU seam.
#include "trace_cmos.h"

#include "../platform/cpu.h"

namespace {

constexpr UINT8 kBcdDigitBits = 4;
constexpr UINT8 kBcdLowDigitMask = 0x0F;
constexpr UINT8 kBcdTens = 10;

constexpr UINT8 kDayShift = 3;
constexpr UINT8 kHourHighShift = 2;
constexpr UINT8 kHourHighMask = 0x07;
constexpr UINT8 kHourLowShift = 6;

constexpr UINTN kFirstHistorySlot = 1;
constexpr UINTN kLastHistorySlot = kTraceHistorySlots;

// 0x59 gives 5 * 10 + 9 = 59. The digits are not range-checked, so 0x1F gives 25.
UINT8 DecodeBcd(UINT8 Value) {
  return static_cast<UINT8>((Value >> kBcdDigitBits) * kBcdTens + (Value & kBcdLowDigitMask));
}

// (day << 3) + bits 4-2 of the hour, in 8-bit arithmetic.
UINT8 PackDayHour(UINT8 Day, UINT8 Hour) {
  // Day 17 and hour 14 give 136 + 3 = 139; the hour's two low bits go into the hour-minute byte.
  // Day 31 at hour 23 gives 253, which still fits.
  return static_cast<UINT8>((Day << kDayShift) + ((Hour >> kHourHighShift) & kHourHighMask));
}

// (hour << 6) + minute, in 8-bit arithmetic.
UINT8 PackHourMinute(UINT8 Hour, UINT8 Minute) { return static_cast<UINT8>((Hour << kHourLowShift) + Minute); }

UINT8 ReadRtcRegister(UINT8 Register) {
  // Selects the register that the next data-port read returns, so the index port must not change
  // between the two.
  WriteIoPort8(kRtcIndexPort, Register);
  return ReadIoPort8(kRtcDataPort);
}

void ZeroTraceIndices(const UINT8* Indices, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) WriteTraceCmos(Indices[I], 0);
}

// Position by position, each read followed at once by its write.
void CopyTraceSlot(UINTN Source, UINTN Destination) {
  for (UINTN P = 0; P < kTraceSlotPositions; ++P) {
    // The read is an argument, so it completes before WriteTraceCmos points the shared index port
    // at the destination.
    WriteTraceCmos(kTraceSlotIndex[Destination][P], ReadTraceCmos(kTraceSlotIndex[Source][P]));
  }
}

}  // namespace

UINT8 ReadTraceCmos(UINT8 Index) {
  WriteIoPort8(kCmosExtIndexPort, Index);
  return ReadIoPort8(kCmosExtDataPort);
}

void WriteTraceCmos(UINT8 Index, UINT8 Value) {
  WriteIoPort8(kCmosExtIndexPort, Index);
  WriteIoPort8(kCmosExtDataPort, Value);
}

void InitializeTraceHistory() {
  // Zeroes the flag too, so the caller sets it afterwards. Slots 1 to 3 keep their old bytes until
  // a rotation overwrites them.
  ZeroTraceIndices(kTraceResetIndex, kTraceResetCount);
  ClearTraceScratch();
}

void RotateTraceHistory() {
  if (ReadTraceCmos(kTraceFlagIndex) == 0) {
    InitializeTraceHistory();
    WriteTraceCmos(kTraceFlagIndex, kTraceFlagSet);
    return;
  }
  const UINT8 Count = ReadTraceCmos(kTraceCountIndex);
  UINTN Target = kLastHistorySlot;
  if (Count < kTraceHistorySlots) {
    // A count of 1 makes slot 2 the target and stores 2 as the new count.
    Target = static_cast<UINTN>(Count) + 1;
    WriteTraceCmos(kTraceCountIndex, static_cast<UINT8>(Target));
  } else {
    // History full: 2 moves to 1, then 3 to 2, dropping the oldest. Ascending order matters, since
    // going down would overwrite slot 2 before it was copied.
    for (UINTN Slot = kFirstHistorySlot; Slot < kLastHistorySlot; ++Slot) CopyTraceSlot(Slot + 1, Slot);
  }
  CopyTraceSlot(0, Target);
}

void RecordEntryGuid(const ENTRY_TRACE_RECORD* Record) {
  // Record bytes and slot positions share the numbers 0 to 4 here; the extra byte at position 5 is
  // not written.
  for (UINTN K = kSlotGuidByte0; K <= kSlotChecksum; ++K) WriteTraceCmos(kTraceSlotIndex[0][K], Record->Bytes[K]);
}

void ReadRtcTimestamp(ENTRY_TRACE_RECORD* Record) {
  // Replaces the GUID bytes in the record, so RecordEntryGuid must have stored them first. The
  // checksum in byte 4 survives.
  for (UINTN K = 0; K < kRtcTimestampRegisterCount; ++K) {
    Record->Bytes[K] = DecodeBcd(ReadRtcRegister(kRtcTimestampRegister[K]));
  }
}

void RecordEntryTimestamp(const ENTRY_TRACE_RECORD* Record) {
  const UINT8* Bytes = Record->Bytes;
  const UINT8 DayHour = PackDayHour(Bytes[kRecordDay], Bytes[kRecordHour]);
  // Hour 14 and minute 35 give 128 + 35 = 163: the shift pushes all but the hour's two low bits
  // out of the byte.
  const UINT8 HourMinute = PackHourMinute(Bytes[kRecordHour], Bytes[kRecordMinute]);
  WriteTraceCmos(kTraceSlotIndex[0][kSlotMonth], Bytes[kRecordMonth]);
  WriteTraceCmos(kTraceSlotIndex[0][kSlotDayHour], DayHour);
  WriteTraceCmos(kTraceSlotIndex[0][kSlotHourMinute], HourMinute);
}

void ClearTraceScratch() { ZeroTraceIndices(kTraceScratchIndex, kTraceScratchCount); }
