// Entry-marker search and bracketed-GUID parse over one rendered debug text.
#include "entry_marker.h"

namespace {

constexpr CHAR8 kModuleEntryMarker[] = ".ENTRY(";
constexpr CHAR8 kPeiCoreEntryMarker[] = "PEICORE.ENTRY(";
constexpr UINTN kModuleEntryMarkerLength = sizeof(kModuleEntryMarker) - 1;
constexpr UINTN kPeiCoreEntryMarkerLength = sizeof(kPeiCoreEntryMarker) - 1;

constexpr CHAR8 kGuidOpen = '[';
constexpr CHAR8 kGuidClose = ']';
constexpr CHAR8 kGuidSeparator = '-';
// '[' at i, 36 characters of registry-form GUID, ']' at i + 37.
constexpr UINTN kGuidCloseDistance = 37;
constexpr UINTN kGuidPairCount = 16;
constexpr UINTN kRecordedPairCount = 4;
constexpr UINTN kDigitsPerPair = 2;
constexpr UINT8 kHexDigitBits = 4;
constexpr UINT8 kHexLetterBase = 10;
// Clearing bit 5 of the difference folds a lower-case letter onto its upper case.
constexpr UINT8 kCaseFoldMask = 0xDF;

constexpr bool IsPatternLetter(CHAR8 Pattern) { return Pattern >= 'A' && Pattern <= 'Z'; }

bool PatternCharMatches(CHAR8 Pattern, CHAR8 Character) {
  if (!IsPatternLetter(Pattern)) return Character == Pattern;
  const UINT8 Difference = static_cast<UINT8>(static_cast<UINT8>(Character) - static_cast<UINT8>(Pattern));
  return (Difference & kCaseFoldMask) == 0;
}

// Compares the pattern with the text from Start on, never reading at or past
// Length (the text's terminator matches no pattern character).
bool PatternMatchesAt(const CHAR8* Text, UINTN Length, UINTN Start, const CHAR8* Pattern, UINTN PatternLength) {
  for (UINTN J = 0; J < PatternLength; ++J) {
    if (Start + J >= Length) return false;
    if (!PatternCharMatches(Pattern[J], Text[Start + J])) return false;
  }
  return true;
}

BOOLEAN ContainsPattern(const CHAR8* Text, UINTN Length, const CHAR8* Pattern, UINTN PatternLength) {
  for (UINTN I = 0; I < Length; ++I) {
    if (PatternMatchesAt(Text, Length, I, Pattern, PatternLength)) return TRUE;
  }
  return FALSE;
}

// Position of the first '[' whose ']' stands 37 characters on inside the
// text, or Length when there is none.
UINTN FindBracketedGuid(const CHAR8* Text, UINTN Length) {
  for (UINTN I = 0; I + kGuidCloseDistance < Length; ++I) {
    if (Text[I] == kGuidOpen && Text[I + kGuidCloseDistance] == kGuidClose) return I;
  }
  return Length;
}

// A digit that is not hexadecimal stands for 0.
UINT8 DigitValue(CHAR8 Character) {
  UINT8 Value = 0;
  HexCharToValue(Character, &Value);
  return Value;
}

// Reads the pair at Cursor; a pair that would reach the closing bracket is 0.
UINT8 PairValue(const CHAR8* Text, UINTN Cursor, UINTN Close) {
  if (Cursor + 1 >= Close) return 0;
  return static_cast<UINT8>((DigitValue(Text[Cursor]) << kHexDigitBits) | DigitValue(Text[Cursor + 1]));
}

// Moves past the pair and one following hyphen, stopping at the closing bracket.
UINTN NextPairCursor(const CHAR8* Text, UINTN Cursor, UINTN Close) {
  Cursor = (Cursor + kDigitsPerPair < Close) ? Cursor + kDigitsPerPair : Close;
  if (Cursor < Close && Text[Cursor] == kGuidSeparator) ++Cursor;
  return Cursor;
}

void ClearRecord(ENTRY_TRACE_RECORD* Record) {
  for (UINTN K = 0; K < kEntryRecordSize; ++K) Record->Bytes[K] = 0;
}

}  // namespace

void HexCharToValue(CHAR8 Character, UINT8* Value) {
  if (Character >= '0' && Character <= '9') {
    *Value = static_cast<UINT8>(Character - '0');
  } else if (Character >= 'A' && Character <= 'F') {
    *Value = static_cast<UINT8>(Character - 'A' + kHexLetterBase);
  } else if (Character >= 'a' && Character <= 'f') {
    *Value = static_cast<UINT8>(Character - 'a' + kHexLetterBase);
  }
}

BOOLEAN HasEntryMarker(const CHAR8* Text, UINTN Length) {
  return ContainsPattern(Text, Length, kModuleEntryMarker, kModuleEntryMarkerLength);
}

BOOLEAN HasPeiCoreEntryMarker(const CHAR8* Text, UINTN Length) {
  return ContainsPattern(Text, Length, kPeiCoreEntryMarker, kPeiCoreEntryMarkerLength);
}

void ParseEntryGuid(const CHAR8* Text, UINTN Length, ENTRY_TRACE_RECORD* Record) {
  ClearRecord(Record);
  const UINTN Open = FindBracketedGuid(Text, Length);
  if (Open == Length) return;
  const UINTN Close = Open + kGuidCloseDistance;
  UINTN Cursor = Open + 1;
  for (UINTN K = 0; K < kGuidPairCount; ++K) {
    const UINT8 Pair = PairValue(Text, Cursor, Close);
    Record->Bytes[kEntryRecordChecksum] = static_cast<UINT8>(Record->Bytes[kEntryRecordChecksum] + Pair);
    if (K < kRecordedPairCount) Record->Bytes[K] = Pair;
    Cursor = NextPairCursor(Text, Cursor, Close);
  }
}
