// GUID, time and status conversions, written into the engine's 38-byte value
// buffer, then written as field text.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "format_call.h"
#include "print/status_names.h"
#include "tests/support/case_name.h"

namespace print_test {
namespace {

// The nonzero digits differ from field to field and the last eight bytes differ from each other,
// so a swapped field or byte shows up in the text.
constexpr EFI_GUID kSampleGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
constexpr CHAR8 kSampleGuidText[] = "12345678-9ABC-DEF0-1122-334455667788";

TEST(GuidConversion, RegistryFormWithUpperCaseDigits) {
  EXPECT_THAT(Render("%g", &kSampleGuid), Renders(kSampleGuidText));
  // Small values prove the zero fill: 0x1 in the first field becomes 00000001. The last eight
  // bytes are written in stored order, two digits each, with a hyphen after the second.
  constexpr EFI_GUID Small = {0x1, 0x2, 0x3, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A}};
  EXPECT_THAT(Render("%g", &Small), Renders("00000001-0002-0003-0001-02030405060A"));
  constexpr EFI_GUID Full = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_THAT(Render("%g", &Full), Renders("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"));
}

TEST(GuidConversion, ReadsTheFieldsLittleEndianAtAnyAlignment) {
  // The array is aligned to 8, so offset 3 is an odd address and neither the 32-bit field nor the
  // 16-bit fields are aligned. Without alignas the address would be left to chance.
  alignas(8) UINT8 Bytes[20] = {};
  // This is kSampleGuid as it lies in memory: the first three fields have their low byte first, so
  // 0x12345678 is 78 56 34 12, while the last eight bytes stand in reading order.
  const UINT8 Image[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                           0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(Bytes + 3, Image, sizeof(Image));
  EXPECT_THAT(Render("%g", static_cast<const void*>(Bytes + 3)), Renders(kSampleGuidText));
}

TEST(GuidConversion, WidthPrecisionAndNullMarker) {
  EXPECT_THAT(Render("%g", nullptr), Renders("<null guid>"));
  // A precision below the 36 characters of the text cuts it, so 8 leaves just the first field.
  EXPECT_THAT(Render("%.8g", &kSampleGuid), Renders("12345678"));
  EXPECT_THAT(Render("%.0g|", &kSampleGuid), Renders("|"));
  EXPECT_THAT(Render("%40g", &kSampleGuid), Renders(std::string("    ") + kSampleGuidText));
  EXPECT_THAT(Render("%-40g|", &kSampleGuid), Renders(std::string(kSampleGuidText) + "    |"));
  // A precision above the text length pads on the left like a width: 40 - 36 gives four spaces,
  // the same result as "%40g".
  EXPECT_THAT(Render("%.40g", &kSampleGuid), Renders(std::string("    ") + kSampleGuidText));
}

TEST(GuidConversion, BracketedGuidHasBracketsThirtySevenApart) {
  const Rendered Out = Render("X.ENTRY([%g])\n", &kSampleGuid);
  EXPECT_THAT(Out, Renders(std::string("X.ENTRY([") + kSampleGuidText + "])\r\n"));
  const std::string Text = Out.Text();
  // The text between the brackets has 36 characters, so the closing bracket stands 36 + 1 = 37
  // places after the opening one.
  EXPECT_EQ(Text.find(']') - Text.find('['), 37u);
}

TEST(GuidConversion, ValueBufferIsReusedForEachDirective) {
  // The second GUID is mostly zeros, so a digit left behind by the first would be visible in its
  // text. The number between them puts another conversion between the two uses.
  constexpr EFI_GUID Other = {0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_THAT(Render("%g %d %g", &kSampleGuid, 99, &Other),
              Renders(std::string(kSampleGuidText) + " 99 0000000A-000B-000C-0102-030405060708"));
}

// Time holds the bytes of the record that "%t" reads through a pointer; the conversion gets its
// address, not its value.
struct TimeCase {
  std::array<UINT8, 16> Time;
  const CHAR8* Format;
  std::string Expected;
};

std::ostream& operator<<(std::ostream& Out, const TimeCase& Case) {
  return Out << ::testing::PrintToString(std::string(Case.Format)) << " -> " << ::testing::PrintToString(Case.Expected);
}

class TimeConversion : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeConversion, RendersExactly) {
  // GetParam returns a reference to a parameter that outlives the test body, so the pointer from
  // data() stays valid during the call.
  EXPECT_THAT(Render(GetParam().Format, GetParam().Time.data()), Renders(GetParam().Expected));
}

// MakeTime takes year, month, day, hour and minute, but the text starts with month and day. The
// usual text has 17 characters: width 20 adds three spaces in front, and precision 10 leaves just
// the date. Year 5 is filled to 0005, while 65535 takes five digits.
INSTANTIATE_TEST_SUITE_P(Cases, TimeConversion,
                         ::testing::Values(TimeCase{MakeTime(2023, 7, 4, 9, 5), "%t", "07/04/2023  09:05"},
                                           TimeCase{MakeTime(2023, 12, 31, 23, 59), "%t", "12/31/2023  23:59"},
                                           TimeCase{MakeTime(5, 1, 2, 3, 4), "%t", "01/02/0005  03:04"},
                                           // Two-digit and four-digit widths are minimums: the value
                                           // buffer holds the longest field values too.
                                           TimeCase{MakeTime(65535, 255, 255, 255, 255), "%t",
                                                    "255/255/65535  255:255"},
                                           TimeCase{MakeTime(2023, 7, 4, 9, 5), "%.10t", "07/04/2023"},
                                           TimeCase{MakeTime(2023, 7, 4, 9, 5), "%20t|", "   07/04/2023  09:05|"}),
                         peim_test::ByFormat());

TEST(TimeConversion, NullPointerShowsTheMarker) { EXPECT_THAT(Render("%t", nullptr), Renders("<null time>")); }

// Offset 1 in an array aligned to 8 puts the record at an odd address. The year 0x07E7 is 2023,
// and its two bytes differ, so reading them in the wrong order would change the text.
TEST(TimeConversion, ReadsAnUnalignedRecord) {
  alignas(8) UINT8 Bytes[24] = {};
  const auto Time = MakeTime(0x07E7, 7, 4, 9, 5);
  std::memcpy(Bytes + 1, Time.data(), Time.size());
  EXPECT_THAT(Render("%t", static_cast<const void*>(Bytes + 1)), Renders("07/04/2023  09:05"));
}

struct StatusCase {
  EFI_STATUS Status;
  std::string Expected;
};

std::ostream& operator<<(std::ostream& Out, const StatusCase& Case) {
  return Out << std::hex << "0x" << Case.Status << " -> " << Case.Expected;
}

class StatusConversion : public ::testing::TestWithParam<StatusCase> {};

// "Warning Unknown Glyph" -> WarningUnknownGlyph: the expected text is the name.
std::string StatusName(const ::testing::TestParamInfo<StatusCase>& Info) {
  // GoogleTest accepts only letters, digits and underscores in a parameter name, so "Reserved
  // (29)" becomes Reserved29. Names must also be unique within one instantiation, so two rows of
  // one list must not expect the same text.
  std::string Name;
  for (char C : Info.param.Expected) {
    // isalnum is undefined for negative values other than EOF, and plain char may be signed, hence
    // the cast.
    if (std::isalnum(static_cast<unsigned char>(C))) Name += C;
  }
  return Name;
}

TEST_P(StatusConversion, RendersExactly) { EXPECT_THAT(Render("%r", GetParam().Status), Renders(GetParam().Expected)); }

// The index is 64 bits wide so that a row can set bits above the low half. Error(0x100000002) has
// 2 in its low 32 bits, yet it must not get the name of error 2.
constexpr EFI_STATUS Error(UINT64 Index) { return kEfiErrorBit | Index; }

// With bit 63 clear, 0 belongs to this table too: "Success" is its first entry and the warnings
// follow from 1.
INSTANTIATE_TEST_SUITE_P(Warnings, StatusConversion,
                         ::testing::Values(StatusCase{0, "Success"}, StatusCase{1, "Warning Unknown Glyph"},
                                           StatusCase{2, "Warning Delete Failure"},
                                           StatusCase{3, "Warning Write Failure"},
                                           StatusCase{4, "Warning Buffer Too Small"},
                                           StatusCase{5, "Warning Stale Data"}, StatusCase{6, "Warning File System"},
                                           StatusCase{7, "Warning Reset Required"}),
                         StatusName);

// Error codes start at 1, as bit 63 alone has no name. Codes 29 and 30 have table entries of their
// own, so they give "Reserved (29)" and "Reserved (30)" and not hexadecimal digits. The last name
// is at 35; 0x24, which is 36, appears among the fallback rows.
INSTANTIATE_TEST_SUITE_P(
    Errors, StatusConversion,
    ::testing::Values(StatusCase{Error(1), "Load Error"}, StatusCase{Error(2), "Invalid Parameter"},
                      StatusCase{Error(3), "Unsupported"}, StatusCase{Error(4), "Bad Buffer Size"},
                      StatusCase{Error(5), "Buffer Too Small"}, StatusCase{Error(6), "Not Ready"},
                      StatusCase{Error(7), "Device Error"}, StatusCase{Error(8), "Write Protected"},
                      StatusCase{Error(9), "Out of Resources"}, StatusCase{Error(10), "Volume Corrupt"},
                      StatusCase{Error(11), "Volume Full"}, StatusCase{Error(12), "No Media"},
                      StatusCase{Error(13), "Media changed"}, StatusCase{Error(14), "Not Found"},
                      StatusCase{Error(15), "Access Denied"}, StatusCase{Error(16), "No Response"},
                      StatusCase{Error(17), "No mapping"}, StatusCase{Error(18), "Time out"},
                      StatusCase{Error(19), "Not started"}, StatusCase{Error(20), "Already started"},
                      StatusCase{Error(21), "Aborted"}, StatusCase{Error(22), "ICMP Error"},
                      StatusCase{Error(23), "TFTP Error"}, StatusCase{Error(24), "Protocol Error"},
                      StatusCase{Error(25), "Incompatible Version"}, StatusCase{Error(26), "Security Violation"},
                      StatusCase{Error(27), "CRC Error"}, StatusCase{Error(28), "End of Media"},
                      StatusCase{Error(29), "Reserved (29)"}, StatusCase{Error(30), "Reserved (30)"},
                      StatusCase{Error(31), "End of File"}, StatusCase{Error(32), "Invalid Language"},
                      StatusCase{Error(33), "Compromised Data"}, StatusCase{Error(34), "IP Address Conflict"},
                      StatusCase{Error(35), "HTTP Error"}),
    StatusName);

// Outside both tables: the low 32 bits as 8 upper-case hexadecimal digits.
INSTANTIATE_TEST_SUITE_P(Fallback, StatusConversion,
                         ::testing::Values(StatusCase{8, "00000008"}, StatusCase{kEfiErrorBit, "00000000"},
                                           StatusCase{Error(0x24), "00000024"}, StatusCase{Error(0xFF), "000000FF"},
                                           StatusCase{0x123456789ULL, "23456789"}, StatusCase{~0ULL, "FFFFFFFF"},
                                           StatusCase{0x4000000000000001ULL, "00000001"},
                                           StatusCase{Error(0x100000002ULL), "00000002"},
                                           StatusCase{0xABCDEFULL, "00ABCDEF"}),
                         StatusName);

// Width and precision work on the finished text, whichever way it was made. The eight fallback
// digits for status 8 get two spaces at width 10, just as a name would.
TEST(StatusConversion, WidthAndPrecisionApplyToTheName) {
  EXPECT_THAT(Render("%-25r|", EFI_SUCCESS), Renders("Success                  |"));
  EXPECT_THAT(Render("%.3r", EFI_INVALID_PARAMETER), Renders("Inv"));
  EXPECT_THAT(Render("%10r", UINT64{8}), Renders("  00000008"));
}

// The texts are written field by field; every value must give what the C
// library's integer conversions give for the same field forms.
template <typename... T>
std::string CText(const char* Format, T... Values) {
  // The array must hold the whole text with its terminator: snprintf returns the length of the
  // uncut text, and that length is then used to read the array. The longest text made here is a
  // GUID of 36 characters.
  char Text[64];
  const int Length = std::snprintf(Text, sizeof(Text), Format, Values...);
  return std::string(Text, Length < 0 ? 0 : static_cast<size_t>(Length));
}

// One field changes at a time while the others keep fixed values, so a failure points to a single
// field. The byte fields run through 256 values and the year through all 65536.
TEST(CompositeConversions, EachTimeFieldOverItsFullRange) {
  for (unsigned Value = 0; Value <= 0xFF; ++Value) {
    const auto V = static_cast<UINT8>(Value);
    const struct {
      std::array<UINT8, 16> Time;
      std::string Expected;
    } Cases[] = {
        {MakeTime(2023, V, 4, 9, 5), CText("%02u/04/2023  09:05", Value)},
        {MakeTime(2023, 7, V, 9, 5), CText("07/%02u/2023  09:05", Value)},
        {MakeTime(2023, 7, 4, V, 5), CText("07/04/2023  %02u:05", Value)},
        {MakeTime(2023, 7, 4, 9, V), CText("07/04/2023  09:%02u", Value)},
    };
    // ASSERT ends the test at the first mismatch, so a broken field gives one failure with its
    // value and not hundreds.
    for (const auto& Case : Cases) ASSERT_THAT(Render("%t", Case.Time.data()), Renders(Case.Expected)) << Value;
  }
  // Four digits are a minimum here: year 7 gives 0007, and from 10000 on the text grows to five
  // digits.
  for (unsigned Year = 0; Year <= 0xFFFF; ++Year) {
    const auto Time = MakeTime(static_cast<UINT16>(Year), 12, 31, 23, 59);
    ASSERT_THAT(Render("%t", Time.data()), Renders(CText("12/31/%04u  23:59", Year))) << Year;
  }
}

TEST(CompositeConversions, GuidsOfEveryDigitInEveryPosition) {
  // Each byte of the GUID takes every value once across the samples, in
  // every position, with the other bytes varied alongside.
  for (unsigned Sample = 0; Sample <= 0xFF; ++Sample) {
    UINT8 Bytes[16];
    // The factor 2 * I + 1 is odd, so modulo 256 it maps the 256 samples to 256 different bytes;
    // an even factor would repeat some and miss others. The added I * 0x35 sets the positions
    // apart, even in sample 0. Byte 1, for example, is 0x35 in sample 0 and 0x38 in sample 1.
    for (unsigned I = 0; I < 16; ++I) Bytes[I] = static_cast<UINT8>(Sample * (2 * I + 1) + I * 0x35);
    UINT32 Data1 = 0;
    UINT16 Data2 = 0;
    UINT16 Data3 = 0;
    // memcpy reads the fields from a byte array that has no alignment guarantee. The values come
    // out in the byte order of the host, so the expected text matches the little-endian reading
    // only on a little-endian host.
    std::memcpy(&Data1, Bytes, 4);
    std::memcpy(&Data2, Bytes + 4, 2);
    std::memcpy(&Data3, Bytes + 6, 2);
    // A 16-bit or 8-bit value would be promoted to int as a variable argument, while "%X" expects
    // unsigned, so each one is widened explicitly.
    const std::string Expected =
        CText("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Data1, unsigned{Data2}, unsigned{Data3},
              unsigned{Bytes[8]}, unsigned{Bytes[9]}, unsigned{Bytes[10]}, unsigned{Bytes[11]}, unsigned{Bytes[12]},
              unsigned{Bytes[13]}, unsigned{Bytes[14]}, unsigned{Bytes[15]});
    ASSERT_THAT(Render("[%g]", static_cast<const void*>(Bytes)), Renders("[" + Expected + "]")) << Sample;
  }
}

// Bit 63 with and without each other single bit, the borders of both tables
// with bit 63 set and clear, and a spread of values: a table name exactly for
// 0 to 7 and for bit 63 with 1 to 35, the low 32 bits in hexadecimal else.
TEST(CompositeConversions, StatusNamesAndFallbackOverBitPatterns) {
  std::vector<EFI_STATUS> Statuses;
  for (unsigned Bit = 0; Bit < 64; ++Bit) {
    // The third pattern sets every bit but one. When Bit is 63, the first two patterns are the
    // same value and the third is the largest status without the error bit.
    Statuses.push_back(UINT64{1} << Bit);
    Statuses.push_back(kEfiErrorBit | (UINT64{1} << Bit));
    Statuses.push_back(~(UINT64{1} << Bit));
  }
  // Running to 40 passes the ends of both tables, 7 and 35. With bit 32 added, the low half still
  // looks like a valid index, but the status as a whole is outside the table, so 0x100000002 must
  // give 00000002.
  for (UINT64 Low = 0; Low <= 40; ++Low) {
    Statuses.push_back(Low);
    Statuses.push_back(kEfiErrorBit | Low);
    Statuses.push_back((UINT64{1} << 32) | Low);
    Statuses.push_back(kEfiErrorBit | (UINT64{1} << 32) | Low);
  }
  UINT64 Spread = 0x9E3779B97F4A7C15ULL;
  for (int I = 0; I < 4096; ++I) {
    // Unsigned arithmetic wraps at 64 bits, so the sequence is well defined and the same in each
    // run, and a failing value can be reproduced.
    Spread = Spread * 6364136223846793005ULL + 1442695040888963407ULL;
    Statuses.push_back(Spread);
  }
  for (const EFI_STATUS Status : Statuses) {
    // Just bit 63 is removed. The index keeps its other high bits, so a status with bit 32 set
    // compares as too large.
    const UINT64 Index = Status & ~kEfiErrorBit;
    // The fallback text is the starting value, and at most one of the two conditions below
    // replaces it, since they require opposite states of the error bit. Index >= 1 keeps the bare
    // error bit on the fallback and stops Index - 1 from wrapping. The names come from the tables
    // themselves, so this loop checks which entry is chosen; the spelling is fixed by the literal
    // rows of the Warnings and Errors lists.
    std::string Expected = CText("%08X", static_cast<unsigned>(Status & 0xFFFFFFFFU));
    if (!EFI_ERROR(Status) && Status < kWarningStatusNameCount) Expected = WarningStatusNames[Status];
    if (EFI_ERROR(Status) && Index >= 1 && Index <= kErrorStatusNameCount) Expected = ErrorStatusNames[Index - 1];
    ASSERT_THAT(Render("%r", Status), Renders(Expected)) << std::hex << Status;
  }
}

// Four conversions with arguments of different kinds follow each other: pointer, 64-bit status,
// int, pointer. If one of them read the wrong amount, the later ones would show wrong values.
TEST(CompositeConversions, TypicalDebugMessage) {
  EXPECT_THAT(Render("%a(): %r at %d, [%g]\n", "PeiHeciGetBiosSeed", EFI_DEVICE_ERROR, 3, &kSampleGuid),
              Renders(std::string("PeiHeciGetBiosSeed(): Device Error at 3, [") + kSampleGuidText + "]\r\n"));
}

}  // namespace
}  // namespace print_test
