// The recorder model: tables of the trace area's indices and the documented
// steps, kept apart from the module's own code.
#include "trace_model.h"

#include <cstddef>
#include <utility>

namespace peim::fuzz {
namespace {

// Works out what one entry message does to the CMOS bank and which port accesses it takes. The two
// text functions keep no state: one looks for a marker, the other turns a bracketed GUID into five
// bytes. ModelEntryTraffic sends each bank and clock access through one Traffic object, which logs
// the access as it reads or changes the bank. Rotation comes before the new record is written,
// because it copies the old slot 0 into the history. Flag, count and slots live in the caller's
// bank and carry over from one call to the next.
constexpr uint8_t kCaseFold = 0xDF;
// A GUID text is 32 digits and 4 hyphens, so the closing bracket sits 36 + 1 places after the
// opening one.
constexpr size_t kGuidCloseDistance = 37;
constexpr size_t kGuidPairs = 16;
constexpr size_t kRecordedPairs = 4;
constexpr size_t kChecksum = 4;

constexpr uint8_t kFlag = 0x98;
constexpr uint8_t kCount = 0x99;
// Both the count at which shifting starts and the number of the newest history slot once all three
// are filled.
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
  // The difference is 0 for the same letter and 0x20 for its lower-case form; the mask drops that
  // bit. 'E' against 'e' gives 0x65 - 0x45 = 0x20, masked to 0.
  return (static_cast<uint8_t>(static_cast<uint8_t>(Character) - static_cast<uint8_t>(Pattern)) & kCaseFold) == 0;
}

std::optional<uint8_t> HexDigit(char Character) {
  if (Character >= '0' && Character <= '9') return static_cast<uint8_t>(Character - '0');
  if (Character >= 'A' && Character <= 'F') return static_cast<uint8_t>(Character - 'A' + 10);
  if (Character >= 'a' && Character <= 'f') return static_cast<uint8_t>(Character - 'a' + 10);
  return std::nullopt;
}

// 0x59 becomes 5 * 10 + 9 = 59. Nibbles above 9 are not rejected, so 0xFF gives 165.
uint8_t FromBcd(uint8_t Value) { return static_cast<uint8_t>((Value >> 4) * 10 + (Value & 0x0F)); }

constexpr uint16_t kRtcIndex = 0x70;
constexpr uint16_t kRtcData = 0x71;
constexpr uint16_t kBankIndex = 0x72;
constexpr uint16_t kBankData = 0x73;
constexpr uint8_t kSlot0Extra = 0xCF;
constexpr uint8_t kSlot0First = 0xA0;
constexpr uint8_t kSlot0Last = 0xA7;
constexpr uint8_t kMonthIndex = 0xA5;
constexpr uint8_t kDayHourIndex = 0xA6;
constexpr uint8_t kHourMinuteIndex = 0xA7;
// Clock registers in the order they are read: month, day, hours, minutes.
constexpr uint8_t kClockOrder[] = {0x08, 0x07, 0x04, 0x02};

// The bank behind ports 0x72/0x73 and the clock behind 0x70/0x71, with every
// access logged as the module must make it: index write, then data access.
class Traffic {
 public:
  Traffic(ModelBank& Bank, const ModelClock& Clock) : bank_(Bank), clock_(Clock) {}
  uint8_t Read(uint8_t Index) {
    log_.push_back({kBankIndex, true, Index});
    log_.push_back({kBankData, false, bank_[Index]});
    return bank_[Index];
  }
  void Write(uint8_t Index, uint8_t Value) {
    log_.push_back({kBankIndex, true, Index});
    log_.push_back({kBankData, true, Value});
    bank_[Index] = Value;
  }
  uint8_t ReadClock(uint8_t Register) {
    const uint8_t Raw = Register == 0x08   ? clock_.Month
                        : Register == 0x07 ? clock_.Day
                        : Register == 0x04 ? clock_.Hour
                                           : clock_.Minute;
    log_.push_back({kRtcIndex, true, Register});
    log_.push_back({kRtcData, false, Raw});
    return Raw;
  }
  // Moves the log out, so it belongs after the last access.
  std::vector<ModelAccess> Take() { return std::move(log_); }

 private:
  ModelBank& bank_;
  const ModelClock& clock_;
  std::vector<ModelAccess> log_;
};

// The range stops at 0xCE because 0xCF is slot 0's extra byte, which a later rotation still
// copies.
void ClearScratch(Traffic& T) {
  for (int Index = kScratchFirst; Index <= kScratchLast; ++Index) T.Write(static_cast<uint8_t>(Index), 0);
  for (uint8_t Index : kScratchLow) T.Write(Index, 0);
}

// Slots 1 to 3 keep their old bytes: with the count at 0, later rotations overwrite each of them
// before any shifting starts.
void Initialize(Traffic& T) {
  T.Write(kFlag, 0);
  T.Write(kCount, 0);
  for (int Index = kSlot0First; Index <= kSlot0Last; ++Index) T.Write(static_cast<uint8_t>(Index), 0);
  T.Write(kSlot0Extra, 0);
  ClearScratch(T);
}

void CopySlot(Traffic& T, size_t From, size_t To) {
  // The read completes before the write begins, so each position logs four accesses: index and
  // data for the source, then for the target.
  for (size_t P = 0; P < kSlotPositions; ++P) T.Write(kSlot[To][P], T.Read(kSlot[From][P]));
}

void Rotate(Traffic& T) {
  if (T.Read(kFlag) == 0) {
    Initialize(T);
    // Must follow Initialize, which writes 0 to the same flag.
    T.Write(kFlag, 1);
    return;
  }
  const uint8_t Count = T.Read(kCount);
  // Counts 0, 1 and 2 send slot 0 to slots 1, 2 and 3. From count 3 on, the target stays 3 and the
  // count is left alone.
  size_t Target = kHistoryFull;
  if (Count < kHistoryFull) {
    Target = Count + 1u;
    T.Write(kCount, static_cast<uint8_t>(Count + 1));
  } else {
    // Slot 2 has to move down before slot 3 overwrites it; the oldest entry, in slot 1, is
    // dropped.
    CopySlot(T, 2, 1);
    CopySlot(T, 3, 2);
  }
  CopySlot(T, 0, Target);
}

}  // namespace

bool ModelHasMarker(std::string_view Text, std::string_view Pattern) {
  // Adding on the left avoids an unsigned wrap when the text is shorter than the pattern. An empty
  // pattern matches even an empty text.
  for (size_t I = 0; I + Pattern.size() <= Text.size(); ++I) {
    size_t J = 0;
    while (J < Pattern.size() && LetterMatches(Pattern[J], Text[I + J])) ++J;
    if (J == Pattern.size()) return true;
  }
  return false;
}

// Every bracketed GUID text gives a record: a character that is no hex digit
// counts as 0, a pair that would reach the closing bracket is 0, and the
// cursor never passes the bracket; a text without one gives zeros (the
// module's documented choices).
ModelRecord ModelGuidRecord(std::string_view Text) {
  for (size_t Open = 0; Open + kGuidCloseDistance < Text.size(); ++Open) {
    // An opening bracket without its partner at the exact distance is passed over and the search
    // goes on.
    if (Text[Open] != '[' || Text[Open + kGuidCloseDistance] != ']') continue;
    const size_t Close = Open + kGuidCloseDistance;
    ModelRecord Record{};
    size_t Cursor = Open + 1;
    for (size_t K = 0; K < kGuidPairs; ++K) {
      uint8_t Pair = 0;
      if (Cursor + 1 < Close) {
        Pair = static_cast<uint8_t>(HexDigit(Text[Cursor]).value_or(0) * 16 + HexDigit(Text[Cursor + 1]).value_or(0));
      }
      // The sum takes in all 16 pairs modulo 256, although just the first four are stored.
      Record[kChecksum] = static_cast<uint8_t>(Record[kChecksum] + Pair);
      if (K < kRecordedPairs) Record[K] = Pair;
      // In a well-formed GUID the fourth pair leaves the cursor on the hyphen at Open + 9, which
      // is skipped; the last pair ends exactly at Close.
      Cursor = Cursor + 2 < Close ? Cursor + 2 : Close;
      if (Cursor < Close && Text[Cursor] == '-') ++Cursor;
    }
    return Record;
  }
  return ModelRecord{};
}

// The range 0xA0 to 0xCF holds the four slots' main bytes, the scratch area and slot 0's extra
// byte; the three single high indices are the extra bytes of slots 1 to 3.
bool IsTraceIndex(uint8_t Index) {
  return Index == 0x90 || Index == 0x91 || Index == kFlag || Index == kCount || (Index >= 0xA0 && Index <= 0xCF) ||
         Index == 0xDF || Index == 0xEF || Index == 0xFF;
}

std::vector<ModelAccess> ModelEntryTraffic(ModelBank& Bank, bool PeiCore, const ModelRecord& Record,
                                           const ModelClock& Clock) {
  Traffic T(Bank, Clock);
  if (PeiCore) Rotate(T);
  for (size_t K = 0; K <= kChecksum; ++K) T.Write(kSlot[0][K], Record[K]);
  uint8_t Time[kRecordedPairs];
  // All four registers are read and converted before the first time byte is written, which fixes
  // their place in the log.
  for (size_t K = 0; K < kRecordedPairs; ++K) Time[K] = FromBcd(T.ReadClock(kClockOrder[K]));
  const uint8_t Month = Time[0], Day = Time[1], Hour = Time[2], Minute = Time[3];
  T.Write(kMonthIndex, Month);
  // The hour is split over two bytes: its upper three bits go below the day, its lower two above
  // the minute. Day 21, 13:45 gives 168 + 3 = 0xAB here and 64 + 45 = 0x6D in the next byte.
  T.Write(kDayHourIndex, static_cast<uint8_t>((Day << 3) + ((Hour >> 2) & 7)));
  T.Write(kHourMinuteIndex, static_cast<uint8_t>((Hour << 6) + Minute));
  ClearScratch(T);
  return T.Take();
}

}  // namespace peim::fuzz
