// Entry-marker search and the bracketed-GUID parse, driven by tables of texts.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <ostream>
#include <string>

#include "trace/entry_marker.h"

namespace {

constexpr const char* kMasterBootModeGuid = "7408D748-FC8C-4EE6-9288-C4BEC092A410";
// 74 08 D7 48, and the sum of all sixteen GUID bytes.
constexpr std::array<UINT8, 5> kMasterBootModeRecord = {0x74, 0x08, 0xD7, 0x48, 0xF9};
constexpr std::array<UINT8, 5> kZeroRecord = {0, 0, 0, 0, 0};

BOOLEAN Module(const std::string& Text) { return HasEntryMarker(Text.c_str(), Text.size()); }
BOOLEAN PeiCore(const std::string& Text) { return HasPeiCoreEntryMarker(Text.c_str(), Text.size()); }

std::array<UINT8, 5> Parse(const std::string& Text, UINTN Length) {
  ENTRY_TRACE_RECORD Record;
  for (auto& Byte : Record.Bytes) Byte = 0xEE;  // anything the parse leaves behind shows
  ParseEntryGuid(Text.c_str(), Length, &Record);
  std::array<UINT8, 5> Bytes;
  for (UINTN K = 0; K < kEntryRecordSize; ++K) Bytes[K] = Record.Bytes[K];
  return Bytes;
}
std::array<UINT8, 5> Parse(const std::string& Text) { return Parse(Text, Text.size()); }

std::string Lower(std::string Text) {
  for (auto& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

struct MarkerCase {
  const char* Text;
  bool Module;
  bool PeiCore;
};

void PrintTo(const MarkerCase& Case, std::ostream* Out) { *Out << '"' << Case.Text << '"'; }

class MarkerSearch : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerSearch, AnswersBothMarkers) {
  const auto& Case = GetParam();
  EXPECT_EQ(Module(Case.Text), Case.Module ? TRUE : FALSE) << '"' << Case.Text << '"';
  EXPECT_EQ(PeiCore(Case.Text), Case.PeiCore ? TRUE : FALSE) << '"' << Case.Text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MarkerSearch,
    ::testing::Values(MarkerCase{".ENTRY(", true, false}, MarkerCase{".entry(", true, false},
                      MarkerCase{".Entry(", true, false}, MarkerCase{".eNtRy(", true, false},
                      MarkerCase{"ENTRY(", false, false}, MarkerCase{".ENTRY (", false, false},
                      MarkerCase{".ENTRY[", false, false}, MarkerCase{",ENTRY(", false, false},
                      MarkerCase{".ENTRY)", false, false}, MarkerCase{".ENTR(", false, false},
                      MarkerCase{"PEICORE.ENTRY(", true, true}, MarkerCase{"PeiCore.Entry(", true, true},
                      MarkerCase{"peicore.entry(", true, true}, MarkerCase{"PEI CORE.ENTRY(", true, false},
                      MarkerCase{"PEICORE.ENTRY", false, false}, MarkerCase{"PEICORE ENTRY(", false, false},
                      MarkerCase{"xPEICORE.ENTRY(y", true, true}, MarkerCase{"PPEICORE.ENTRY(", true, true},
                      // A partial match must not hide a match starting inside it.
                      MarkerCase{"..ENTRY(", true, false}, MarkerCase{".E.ENTRY(", true, false},
                      MarkerCase{"PEIPEICORE.ENTRY(", true, true},
                      // Letters fold only onto their own lower case: 0xA0 and 0x20 apart do not match.
                      MarkerCase{".\xC5NTRY(", false, false}, MarkerCase{".%NTRY(", false, false},
                      MarkerCase{".\x05NTRY(", false, false},
                      MarkerCase{"\x0E"
                                 "ENTRY(",
                                 false, false},
                      MarkerCase{"PEICORE\x0E"
                                 "ENTRY(",
                                 false, false},
                      MarkerCase{"", false, false},
                      MarkerCase{"Loading PEIM at 0x1000 EntryPoint=0x1234 Foo.Entry([...])", true, false}));

// Each character of each marker with each one of its 8 bits flipped: only a
// letter with bit 5 (0x20) flipped, its other case, still matches.
TEST(MarkerSearchTest, EachBitOfEachMarkerCharacter) {
  for (const std::string Marker : {".ENTRY(", "PEICORE.ENTRY("}) {
    for (size_t At = 0; At < Marker.size(); ++At) {
      for (int Bit = 0; Bit < 8; ++Bit) {
        std::string Text = Marker;
        Text[At] = static_cast<char>(Text[At] ^ (1 << Bit));
        const bool Letter = std::isupper(static_cast<unsigned char>(Marker[At])) != 0;
        const bool Matches = Letter && Bit == 5;
        const BOOLEAN Found = Marker.size() == 7 ? Module(Text) : PeiCore(Text);
        EXPECT_EQ(Found, Matches ? TRUE : FALSE) << Marker << " character " << At << " bit " << Bit;
      }
    }
  }
}

TEST(MarkerSearchTest, LengthBoundsTheSearch) {
  const std::string Text = "abc.ENTRY(";
  EXPECT_EQ(HasEntryMarker(Text.c_str(), Text.size()), TRUE);  // ends on the last character
  EXPECT_EQ(HasEntryMarker(Text.c_str(), Text.size() - 1), FALSE);
  EXPECT_EQ(HasEntryMarker(Text.c_str(), 0), FALSE);
  EXPECT_EQ(HasEntryMarker(".ENTRY", 6), FALSE);  // cut short by the end of the text
  const std::string Core = "PEICORE.ENTRY(";
  EXPECT_EQ(HasPeiCoreEntryMarker(Core.c_str(), Core.size()), TRUE);
  EXPECT_EQ(HasPeiCoreEntryMarker(Core.c_str(), Core.size() - 1), FALSE);
  EXPECT_EQ(HasPeiCoreEntryMarker(Core.c_str(), 0), FALSE);
}

TEST(MarkerSearchTest, MarkerAtTheEndOfA254CharacterText) {
  const std::string Text = std::string(247, 'x') + ".ENTRY(";
  ASSERT_EQ(Text.size(), 254u);
  EXPECT_EQ(Module(Text), TRUE);
  EXPECT_EQ(HasEntryMarker(Text.c_str(), 253), FALSE);
}

TEST(HexCharToValueTest, EveryByteValue) {
  for (int C = 0; C < 256; ++C) {
    UINT8 Value = 0xA5;
    HexCharToValue(static_cast<CHAR8>(C), &Value);
    int Expected = 0xA5;
    if (C >= '0' && C <= '9') Expected = C - '0';
    if (C >= 'A' && C <= 'F') Expected = C - 'A' + 10;
    if (C >= 'a' && C <= 'f') Expected = C - 'a' + 10;
    EXPECT_EQ(Value, Expected) << "character 0x" << std::hex << C;
  }
}

struct ParseCase {
  const char* Name;
  std::string Text;
  std::array<UINT8, 5> Record;
};

void PrintTo(const ParseCase& Case, std::ostream* Out) { *Out << '"' << Case.Text << '"'; }

class GuidParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GuidParse, FillsTheRecord) {
  const auto& Case = GetParam();
  EXPECT_EQ(Parse(Case.Text), Case.Record) << Case.Text;
}

const std::string kGuid = kMasterBootModeGuid;
const std::string kBracketed = "[" + kGuid + "]";
const std::string kOtherBracketed = "[00000001-0000-0000-0000-000000000002]";

INSTANTIATE_TEST_SUITE_P(
    Texts, GuidParse,
    ::testing::Values(
        ParseCase{"PeiCoreEntry", "PEICORE.ENTRY(" + kBracketed + ")", kMasterBootModeRecord},
        ParseCase{"LowerCaseDigits", "PEICORE.ENTRY(" + Lower(kBracketed) + ")", kMasterBootModeRecord},
        ParseCase{"GuidBeforeMarker", kBracketed + " Foo.ENTRY()", kMasterBootModeRecord},
        ParseCase{"BracketsAtBothEnds", kBracketed, kMasterBootModeRecord},
        ParseCase{"FirstOfTwo", ".ENTRY(" + kOtherBracketed + kBracketed, {0x00, 0x00, 0x00, 0x01, 0x03}},
        ParseCase{"SecondOfTwoReversed", ".ENTRY(" + kBracketed + kOtherBracketed, kMasterBootModeRecord},
        // A '[' whose ']' is not 37 on is passed over for a later one that is.
        ParseCase{"UnclosedBracketSkipped", "[ab] [" + kBracketed, kMasterBootModeRecord},
        ParseCase{"BracketOneShort", "[" + kGuid.substr(1) + "]", kZeroRecord},
        ParseCase{"BracketOneLong", "[" + kGuid + "0]", kZeroRecord},
        ParseCase{"NoBracket", "Foo.ENTRY(" + kGuid + ")", kZeroRecord}, ParseCase{"EmptyText", "", kZeroRecord},
        // 32 digits directly after the '[' and four filler characters before the ']'.
        ParseCase{"WithoutHyphens", "[7408D748FC8C4EE69288C4BEC092A410zzzz]", kMasterBootModeRecord},
        // Hyphens are skipped after any pair: the pair boundaries decide, not the hyphens' places.
        ParseCase{"HyphensMisplaced", "[74-08D7-48FC8C4E-E692-88C4BEC092A410]", kMasterBootModeRecord},
        // A non-hexadecimal digit counts as 0: "7G" is 0x70, "X8" is 0x08.
        ParseCase{"NonHexDigits", "[7G08D748-FC8C-4EE6-9288-C4BEC092A4X8]", {0x70, 0x08, 0xD7, 0x48, 0xED}},
        ParseCase{"AllNonHex", "[zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz]", kZeroRecord},
        // Doubled hyphens: only one is skipped after a pair, so the next pair reads
        // '-' as a 0 digit ("-0", then "2-"), and the last pairs reach the ']'.
        ParseCase{"DoubledHyphens", "[01--02--03--04--05--06--07--08--09-1]", {0x01, 0x00, 0x20, 0x03, 0x59}},
        // A hyphen after every pair: 16 pairs and 16 hyphens would need 48 characters;
        // pairs that reach the ']' count 0 and nothing after it is read.
        ParseCase{"HyphenAfterEveryPair",
                  "[11-11-11-11-11-11-11-11-11-11-11-11-]11-11-11-11-11]",
                  {0x11, 0x11, 0x11, 0x11, 0xCC}},
        // A pair whose low digit would be the ']' counts 0 as a whole (the '1' before
        // the bracket adds nothing).
        ParseCase{"PairStraddlingTheBracket", "[11-11-11-11-11-11-11-11-11-11-11-111]", {0x11, 0x11, 0x11, 0x11, 0xCC}},
        ParseCase{"MarkerlessGuidStillParsed", "text " + kBracketed, kMasterBootModeRecord}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(GuidParseTest, BracketNearTheEndOfTheText) {
  // The ']' must lie inside the given length: i + 37 < length.
  const std::string Text = std::string(216, 'x') + kBracketed;
  ASSERT_EQ(Text.size(), 254u);
  EXPECT_EQ(Parse(Text), kMasterBootModeRecord);
  EXPECT_EQ(Parse(Text, Text.size() - 1), kZeroRecord);
  // A '[' in the last 37 characters has no room for its ']'.
  for (UINTN Tail = 1; Tail <= 37; ++Tail) {
    const std::string Late = std::string(254 - Tail, 'x') + "[" + std::string(Tail - 1, '0');
    ASSERT_EQ(Late.size(), 254u);
    EXPECT_EQ(Parse(Late), kZeroRecord) << Tail;
  }
}

TEST(GuidParseTest, ChecksumIsTheSumOfTheSixteenGuidBytes) {
  // 0xFF in every byte: 16 * 0xFF = 0xFF0, modulo 256 = 0xF0.
  EXPECT_EQ(Parse("[FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF]"), (std::array<UINT8, 5>{0xFF, 0xFF, 0xFF, 0xFF, 0xF0}));
  // Only the last GUID byte set: bytes 0-3 zero, the checksum carries it.
  EXPECT_EQ(Parse("[00000000-0000-0000-0000-0000000000AB]"), (std::array<UINT8, 5>{0, 0, 0, 0, 0xAB}));
}

}  // namespace
