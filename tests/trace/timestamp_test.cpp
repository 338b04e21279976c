// RTC timestamp: BCD decode of the four clock registers and the packing of
// month, day, hour and minute into slot 0.
#include <gtest/gtest.h>

#include <array>
#include <ostream>

#include "trace/trace_cmos.h"
#include "trace_fixture.h"

namespace peim::test {
namespace {

struct TimestampCase {
  const char* Name;
  // Raw register bytes: month (0x08), day (0x07), hours (0x04), minutes (0x02).
  std::array<uint8_t, 4> Registers;
  // Decoded record bytes 0-3.
  std::array<uint8_t, 4> Decoded;
  // 0xA5, 0xA6, 0xA7.
  std::array<uint8_t, 3> Packed;
};

void PrintTo(const TimestampCase& C, std::ostream* Os) { *Os << C.Name; }

class TimestampPath : public TraceMachineTest, public ::testing::WithParamInterface<TimestampCase> {};

void SetClock(sim::RtcCmos& Ports, const std::array<uint8_t, 4>& Registers) {
  Ports.SetRtcRegister(0x08, Registers[0]);
  Ports.SetRtcRegister(0x07, Registers[1]);
  Ports.SetRtcRegister(0x04, Registers[2]);
  Ports.SetRtcRegister(0x02, Registers[3]);
}

TEST_P(TimestampPath, DecodesAndPacks) {
  const auto& Case = GetParam();
  SetClock(Ports(), Case.Registers);
  ENTRY_TRACE_RECORD Record{{0x11, 0x22, 0x33, 0x44, 0x55}};
  ReadRtcTimestamp(&Record);
  EXPECT_EQ((std::array<uint8_t, 4>{Record.Bytes[0], Record.Bytes[1], Record.Bytes[2], Record.Bytes[3]}), Case.Decoded);
  EXPECT_EQ(Record.Bytes[4], 0x55) << "the checksum byte stays";
  RecordEntryTimestamp(&Record);
  EXPECT_EQ((std::array<uint8_t, 3>{Bank()[0xA5], Bank()[0xA6], Bank()[0xA7]}), Case.Packed);

  const auto Expected = PortScript()
                            .RtcRead(0x08, Case.Registers[0])
                            .RtcRead(0x07, Case.Registers[1])
                            .RtcRead(0x04, Case.Registers[2])
                            .RtcRead(0x02, Case.Registers[3])
                            .CmosWrite(0xA5, Case.Packed[0])
                            .CmosWrite(0xA6, Case.Packed[1])
                            .CmosWrite(0xA7, Case.Packed[2]);
  EXPECT_EQ(Log(), Expected.Accesses());
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, TimestampPath,
    ::testing::Values(
        TimestampCase{"LastMinuteOfTheYear", {0x12, 0x31, 0x23, 0x59}, {12, 31, 23, 59}, {0x0C, 0xFD, 0xFB}},
        TimestampCase{"July4th0930", {0x07, 0x04, 0x09, 0x30}, {7, 4, 9, 30}, {0x07, 0x22, 0x5E}},
        TimestampCase{"Midnight", {0x01, 0x01, 0x00, 0x00}, {1, 1, 0, 0}, {0x01, 0x08, 0x00}},
        // Not BCD: 0xFF decodes to 15 * 10 + 15 = 165 and the packing wraps in 8 bits.
        TimestampCase{"AllOnes", {0xFF, 0xFF, 0xFF, 0xFF}, {165, 165, 165, 165}, {0xA5, 0x29, 0xE5}},
        TimestampCase{"LetterDigits", {0x1A, 0x3F, 0x2C, 0x7B}, {20, 45, 32, 81}, {0x14, 0x68, 0x51}},
        TimestampCase{"NinetyNines", {0x99, 0x99, 0x99, 0x99}, {99, 99, 99, 99}, {0x63, 0x18, 0x23}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

using TimestampExhaustive = TraceMachineTest;

// Every byte value in every clock register. The four registers get different
// values in each round so that a register read into the wrong byte shows.
TEST_F(TimestampExhaustive, EveryRegisterValue) {
  const auto Decode = [](unsigned V) { return static_cast<uint8_t>((V / 16) * 10 + V % 16); };
  int Failures = 0;
  for (unsigned V = 0; V < 256 && Failures < 10; ++V) {
    const std::array<uint8_t, 4> Registers = {static_cast<uint8_t>(V), static_cast<uint8_t>(V ^ 0x5A),
                                              static_cast<uint8_t>(V + 0x33), static_cast<uint8_t>(~V)};
    SetClock(Ports(), Registers);
    ENTRY_TRACE_RECORD Record{{0, 0, 0, 0, 0xC3}};
    ReadRtcTimestamp(&Record);
    RecordEntryTimestamp(&Record);
    const uint8_t Month = Decode(Registers[0]), Day = Decode(Registers[1]);
    const uint8_t Hour = Decode(Registers[2]), Minute = Decode(Registers[3]);
    const std::array<uint8_t, 5> ExpectedRecord = {Month, Day, Hour, Minute, 0xC3};
    const std::array<uint8_t, 3> ExpectedPacked = {Month, static_cast<uint8_t>(Day * 8 + (Hour / 4) % 8),
                                                   static_cast<uint8_t>(Hour * 64 + Minute)};
    const std::array<uint8_t, 5> GotRecord = {Record.Bytes[0], Record.Bytes[1], Record.Bytes[2], Record.Bytes[3],
                                              Record.Bytes[4]};
    const std::array<uint8_t, 3> GotPacked = {Bank()[0xA5], Bank()[0xA6], Bank()[0xA7]};
    if (GotRecord != ExpectedRecord || GotPacked != ExpectedPacked) {
      ++Failures;
      ADD_FAILURE() << "register value 0x" << std::hex << V;
    }
    // The packed bytes read back to the clock fields whenever those are in range.
    if (Day <= 31 && Hour <= 23 && Minute <= 59) {
      EXPECT_EQ(GotPacked[1] >> 3, Day);
      EXPECT_EQ(((GotPacked[1] & 7) << 2) | (GotPacked[2] >> 6), Hour);
      EXPECT_EQ(GotPacked[2] & 0x3F, Minute);
    }
  }
}

}  // namespace
}  // namespace peim::test
