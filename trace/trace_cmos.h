// The boot trace kept in the extended CMOS bank: slot 0, a three-slot history,
// its flag and count, and a scratch area; entries stamped from the RTC.
#ifndef PEIM_TRACE_TRACE_CMOS_H_
#define PEIM_TRACE_TRACE_CMOS_H_

#include "../include/efi_types.h"
#include "entry_marker.h"

constexpr UINT16 kRtcIndexPort = 0x70;
constexpr UINT16 kRtcDataPort = 0x71;
constexpr UINT16 kCmosExtIndexPort = 0x72;
constexpr UINT16 kCmosExtDataPort = 0x73;

constexpr UINT8 kTraceFlagIndex = 0x98;
constexpr UINT8 kTraceCountIndex = 0x99;
constexpr UINTN kTraceSlotCount = 4;
constexpr UINTN kTraceSlotPositions = 9;
constexpr UINTN kTraceHistorySlots = 3;

// Extended-bank index of every slot position, in copy order (see trace_cmos.cpp).
extern const UINT8 kTraceSlotIndex[kTraceSlotCount][kTraceSlotPositions];

UINT8 ReadTraceCmos(UINT8 Index);
void WriteTraceCmos(UINT8 Index, UINT8 Value);
void InitializeTraceHistory();
void RotateTraceHistory();
void RecordEntryGuid(const ENTRY_TRACE_RECORD* Record);
void ReadRtcTimestamp(ENTRY_TRACE_RECORD* Record);
void RecordEntryTimestamp(const ENTRY_TRACE_RECORD* Record);
void ClearTraceScratch();

#endif  // PEIM_TRACE_TRACE_CMOS_H_
