// The boot trace kept in the extended CMOS bank: slot 0, a three-slot history,
// its flag and count, and a scratch area; entries stamped from the RTC.
#ifndef PEIM_TRACE_TRACE_CMOS_H_
#define PEIM_TRACE_TRACE_CMOS_H_

#include "../include/efi_types.h"
#include "entry_marker.h"

// Returns the byte at an extended-bank index (index to 0x72, data from 0x73).
UINT8 ReadTraceCmos(UINT8 Index);
// Writes one extended-bank byte (index to 0x72, data to 0x73).
void WriteTraceCmos(UINT8 Index, UINT8 Value);
// Zeroes the flag, the count, slot 0 with its extra byte, and the scratch area.
void InitializeTraceHistory();
// On a PEI-core entry: initialises the history, or moves slot 0 into it.
void RotateTraceHistory();
// Stores record bytes 0-4 (GUID bytes and checksum) in slot 0.
void RecordEntryGuid(const ENTRY_TRACE_RECORD* Record);
// Overwrites record bytes 0-3 with month, day, hour and minute from the RTC.
void ReadRtcTimestamp(ENTRY_TRACE_RECORD* Record);
// Packs record bytes 0-3 into the three timestamp bytes of slot 0.
void RecordEntryTimestamp(const ENTRY_TRACE_RECORD* Record);
// Zeroes the scratch area.
void ClearTraceScratch();

constexpr UINT16 kRtcIndexPort = 0x70;
constexpr UINT16 kRtcDataPort = 0x71;
constexpr UINT16 kCmosExtIndexPort = 0x72;
constexpr UINT16 kCmosExtDataPort = 0x73;

constexpr UINT8 kTraceFlagIndex = 0x98;
constexpr UINT8 kTraceCountIndex = 0x99;
constexpr UINT8 kTraceFlagSet = 1;
constexpr UINTN kTraceSlotCount = 4;
constexpr UINTN kTraceSlotPositions = 9;
constexpr UINTN kTraceHistorySlots = 3;

// Positions within a slot, in copy order.
constexpr UINTN kSlotGuidByte0 = 0;
constexpr UINTN kSlotChecksum = 4;
constexpr UINTN kSlotExtraByte = 5;
constexpr UINTN kSlotMonth = 6;
constexpr UINTN kSlotDayHour = 7;
constexpr UINTN kSlotHourMinute = 8;

// Extended-bank index of every slot position, in copy order. Positions 0-4 and
// 6-8 are eight consecutive bytes from 0xA0 + 8 * slot; the extra byte of each
// slot sits apart at 0xCF + 0x10 * slot. (alignas: byte tables are packed
// among the image's constants, not padded to 16 as large arrays are.)
alignas(1) inline constexpr UINT8 kTraceSlotIndex[kTraceSlotCount][kTraceSlotPositions] = {
    {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xCF, 0xA5, 0xA6, 0xA7},
    {0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xDF, 0xAD, 0xAE, 0xAF},
    {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xEF, 0xB5, 0xB6, 0xB7},
    {0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xFF, 0xBD, 0xBE, 0xBF},
};

// Scratch area, in the order it is cleared: 0xC0 to 0xCE, then 0x90, 0x91
// (packed as above).
constexpr UINTN kTraceScratchCount = 17;
alignas(1) inline constexpr UINT8 kTraceScratchIndex[kTraceScratchCount] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0x90, 0x91};

// Zeroed ahead of the scratch area when the history is initialised: the flag,
// the count, slot 0 in ascending order, then slot 0's extra byte.
constexpr UINTN kTraceResetCount = 11;
inline constexpr UINT8 kTraceResetIndex[kTraceResetCount] = {0x98, 0x99, 0xA0, 0xA1, 0xA2, 0xA3,
                                                             0xA4, 0xA5, 0xA6, 0xA7, 0xCF};

// RTC registers read for a timestamp (BCD), in read order: month, day of
// month, hours, minutes; each lands in the record byte of the same position.
constexpr UINTN kRtcTimestampRegisterCount = 4;
inline constexpr UINT8 kRtcTimestampRegister[kRtcTimestampRegisterCount] = {0x08, 0x07, 0x04, 0x02};

constexpr UINTN kRecordMonth = 0;
constexpr UINTN kRecordDay = 1;
constexpr UINTN kRecordHour = 2;
constexpr UINTN kRecordMinute = 3;

#endif  // PEIM_TRACE_TRACE_CMOS_H_
