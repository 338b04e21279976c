/*
 * Turns the raw 256-byte bank into a DecodedTrace and formats slot times. DecodeTrace finds each
 * field through the index tables of trace_cmos.h, unpacks the timestamp, then runs SlotImage over
 * the known GUIDs to see which could have left the bytes in the slot. Nothing is rejected here:
 * impossible dates are decoded as they stand.
 */
#include "tools/peisim/trace/cmos_trace.h"

#include <cstdio>

#include "trace/trace_cmos.h"

namespace peim::peisim {
namespace {

constexpr uint8_t kDayShift = 3;
constexpr uint8_t kHighHourMask = 0x07;
constexpr uint8_t kLowHourShift = 6;
constexpr uint8_t kHighHourShift = 2;
constexpr uint8_t kMinuteMask = 0x3F;

}  // namespace

std::array<uint8_t, kSlotGuidBytes + 1> SlotImage(const EFI_GUID& Guid) {
  std::array<uint8_t, kSlotGuidBytes + 1> Image{};
  for (size_t I = 0; I < kSlotGuidBytes; ++I) Image[I] = static_cast<uint8_t>(Guid.Data1 >> (24 - 8 * I));
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Guid);
  uint8_t Sum = 0;
  // Addition ignores byte order, so summing the in-memory layout gives the same result as summing
  // the text order; the sum wraps modulo 256.
  for (size_t I = 0; I < sizeof(EFI_GUID); ++I) Sum = static_cast<uint8_t>(Sum + Bytes[I]);
  Image[kSlotGuidBytes] = Sum;
  return Image;
}

DecodedTrace DecodeTrace(const TraceBank& Bank, const std::vector<KnownGuid>& Known) {
  DecodedTrace Trace;
  Trace.Flag = Bank[kTraceFlagIndex];
  Trace.Count = Bank[kTraceCountIndex];
  for (size_t S = 0; S < kTraceSlotCount; ++S) {
    DecodedSlot& Slot = Trace.Slots[S];
    const UINT8* Index = kTraceSlotIndex[S];
    Slot.Number = S;
    for (size_t I = 0; I < kSlotGuidBytes; ++I) Slot.GuidBytes[I] = Bank[Index[kSlotGuidByte0 + I]];
    // Slot 0 holds this boot's last entry once anything was recorded: a bank
    // never initialised whose slot 0 is all zero holds none.
    bool SlotZero = true;
    for (size_t P = 0; P < kTraceSlotPositions; ++P) SlotZero = SlotZero && Bank[Index[P]] == 0;
    // A zero flag leaves slots 1-3 unused whatever the count says; a count above 3 simply marks
    // all of them used.
    Slot.InUse = S == 0 ? Trace.Flag != 0 || !SlotZero : Trace.Flag != 0 && S <= Trace.Count;
    Slot.Checksum = Bank[Index[kSlotChecksum]];
    Slot.Extra = Bank[Index[kSlotExtraByte]];
    Slot.MonthByte = Bank[Index[kSlotMonth]];
    Slot.DayHourByte = Bank[Index[kSlotDayHour]];
    Slot.HourMinuteByte = Bank[Index[kSlotHourMinute]];
    Slot.Month = Slot.MonthByte;
    Slot.Day = Slot.DayHourByte >> kDayShift;
    // The hour straddles two bytes: 0x7A 0x5E gives day 15, hour (2 << 2) | 1 = 9 and minute 30.
    Slot.Hour = ((Slot.DayHourByte & kHighHourMask) << kHighHourShift) | (Slot.HourMinuteByte >> kLowHourShift);
    Slot.Minute = Slot.HourMinuteByte & kMinuteMask;
    for (const auto& Entry : Known) {
      auto Image = SlotImage(Entry.Guid);
      bool Match = Image[kSlotGuidBytes] == Slot.Checksum;
      for (size_t I = 0; I < kSlotGuidBytes; ++I) Match = Match && Image[I] == Slot.GuidBytes[I];
      // Five bytes do not identify a GUID uniquely, so every match is kept, in list order.
      if (Match) Slot.Modules.push_back(Entry.Name);
    }
  }
  for (UINT8 Index : kTraceScratchIndex) {
    if (Bank[Index] != 0) Trace.ScratchNonZero.emplace_back(Index, Bank[Index]);
  }
  return Trace;
}

std::string SlotTimeText(const DecodedSlot& Slot) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%02u-%02u %02u:%02u", Slot.Month, Slot.Day, Slot.Hour, Slot.Minute);
  return Text;
}

}  // namespace peim::peisim
