// Recognises module-entry and PEI-core-entry texts and reduces their bracketed
// GUID to a 5-byte entry record. Pure functions of the text.
#ifndef PEIM_TRACE_ENTRY_MARKER_H_
#define PEIM_TRACE_ENTRY_MARKER_H_

#include "../include/efi_types.h"

constexpr UINTN kEntryRecordSize = 5;
constexpr UINTN kEntryRecordChecksum = 4;

// Bytes 0-3: first four GUID pairs (later month, day, hour, minute); byte 4: checksum.
struct ENTRY_TRACE_RECORD {
  UINT8 Bytes[kEntryRecordSize];
};
static_assert(sizeof(ENTRY_TRACE_RECORD) == kEntryRecordSize, "entry record is 5 bytes");

// TRUE when ".ENTRY(" (letters in any case) occurs in the text.
BOOLEAN HasEntryMarker(const CHAR8* Text, UINTN Length);

// TRUE when "PEICORE.ENTRY(" (letters in any case) occurs in the text.
BOOLEAN HasPeiCoreEntryMarker(const CHAR8* Text, UINTN Length);

// Fills the record from the first bracketed GUID of the text.
void ParseEntryGuid(const CHAR8* Text, UINTN Length, ENTRY_TRACE_RECORD* Record);

// Writes the value of a hexadecimal digit; leaves *Value alone for any other byte.
void HexCharToValue(CHAR8 Character, UINT8* Value);

#endif  // PEIM_TRACE_ENTRY_MARKER_H_
