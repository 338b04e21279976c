// The recorder model: tables of the trace area's indices and the documented
// steps, kept apart from the module's own code.
#include "trace_model.h"

#include <cstddef>

namespace peim::fuzz {
namespace {

constexpr uint8_t kCaseFold = 0xDF;
constexpr size_t kGuidCloseDistance = 37;
constexpr size_t kGuidPairs = 16;
constexpr size_t kRecordedPairs = 4;
constexpr size_t kChecksum = 4;

constexpr uint8_t kFlag = 0x98;
constexpr uint8_t kCount = 0x99;
constexpr uint8_t kHistoryFull = 3;
constexpr size_t kSlotPositions = 9;
// Copy order of a slot's positions: GUID bytes 0-4, the extra byte, the timestamp.
constexpr uint8_t kSlot[4][kSlotPositions] = {
    {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xCF, 0xA5, 0xA6, 0xA7},
    {0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xDF, 0xAD, 0xAE, 0xAF},
    {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xEF, 0xB5, 0xB6, 0xB7},
    {0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xFF, 0xBD, 0xBE, 0xBF},
};
constexpr uint8_t kScratchFirst = 0xC0;
constexpr uint8_t kScratchLast = 0xCE;
constexpr uint8_t kScratchLow[] = {0x90, 0x91};

bool LetterMatches(char Pattern, char Character) {
  if (Pattern < 'A' || Pattern > 'Z') return Pattern == Character;
  return (static_cast<uint8_t>(static_cast<uint8_t>(Character) - static_cast<uint8_t>(Pattern)) & kCaseFold) == 0;
}

std::optional<uint8_t> HexDigit(char Character) {
  if (Character >= '0' && Character <= '9') return static_cast<uint8_t>(Character - '0');
  if (Character >= 'A' && Character <= 'F') return static_cast<uint8_t>(Character - 'A' + 10);
  if (Character >= 'a' && Character <= 'f') return static_cast<uint8_t>(Character - 'a' + 10);
  return std::nullopt;
}

uint8_t FromBcd(uint8_t Value) { return static_cast<uint8_t>((Value >> 4) * 10 + (Value & 0x0F)); }

void ClearScratch(ModelBank& Bank) {
  for (int Index = kScratchFirst; Index <= kScratchLast; ++Index) Bank[Index] = 0;
  for (uint8_t Index : kScratchLow) Bank[Index] = 0;
}

void CopySlot(ModelBank& Bank, size_t From, size_t To) {
  for (size_t P = 0; P < kSlotPositions; ++P) Bank[kSlot[To][P]] = Bank[kSlot[From][P]];
}

void Rotate(ModelBank& Bank) {
  if (Bank[kFlag] == 0) {
    Bank[kFlag] = 0;
    Bank[kCount] = 0;
    for (uint8_t Index : kSlot[0]) Bank[Index] = 0;
    ClearScratch(Bank);
    Bank[kFlag] = 1;
    return;
  }
  const uint8_t Count = Bank[kCount];
  size_t Target = kHistoryFull;
  if (Count < kHistoryFull) {
    Target = Count + 1u;
    Bank[kCount] = static_cast<uint8_t>(Count + 1);
  } else {
    CopySlot(Bank, 2, 1);
    CopySlot(Bank, 3, 2);
  }
  CopySlot(Bank, 0, Target);
}

}  // namespace

bool ModelHasMarker(std::string_view Text, std::string_view Pattern) {
  for (size_t I = 0; I + Pattern.size() <= Text.size(); ++I) {
    size_t J = 0;
    while (J < Pattern.size() && LetterMatches(Pattern[J], Text[I + J])) ++J;
    if (J == Pattern.size()) return true;
  }
  return false;
}

std::optional<ModelRecord> ModelGuidRecord(std::string_view Text) {
  for (size_t Open = 0; Open + kGuidCloseDistance < Text.size(); ++Open) {
    if (Text[Open] != '[' || Text[Open + kGuidCloseDistance] != ']') continue;
    const size_t Close = Open + kGuidCloseDistance;
    ModelRecord Record{};
    size_t Cursor = Open + 1;
    for (size_t K = 0; K < kGuidPairs; ++K) {
      if (Cursor + 1 >= Close) return std::nullopt;
      const auto High = HexDigit(Text[Cursor]);
      const auto Low = HexDigit(Text[Cursor + 1]);
      if (!High || !Low) return std::nullopt;
      const auto Pair = static_cast<uint8_t>(*High * 16 + *Low);
      Record[kChecksum] = static_cast<uint8_t>(Record[kChecksum] + Pair);
      if (K < kRecordedPairs) Record[K] = Pair;
      Cursor += 2;
      if (Text[Cursor] == '-') ++Cursor;
    }
    return Record;
  }
  return std::nullopt;
}

bool IsTraceIndex(uint8_t Index) {
  return Index == 0x90 || Index == 0x91 || Index == kFlag || Index == kCount || (Index >= 0xA0 && Index <= 0xCF) ||
         Index == 0xDF || Index == 0xEF || Index == 0xFF;
}

void ModelRecordEntry(ModelBank& Bank, bool PeiCore, const ModelRecord& Record, const ModelClock& Clock) {
  if (PeiCore) Rotate(Bank);
  for (size_t K = 0; K <= kChecksum; ++K) Bank[kSlot[0][K]] = Record[K];
  const uint8_t Month = FromBcd(Clock.Month);
  const uint8_t Day = FromBcd(Clock.Day);
  const uint8_t Hour = FromBcd(Clock.Hour);
  const uint8_t Minute = FromBcd(Clock.Minute);
  Bank[0xA5] = Month;
  Bank[0xA6] = static_cast<uint8_t>((Day << 3) + ((Hour >> 2) & 7));
  Bank[0xA7] = static_cast<uint8_t>((Hour << 6) + Minute);
  ClearScratch(Bank);
}

}  // namespace peim::fuzz
