// How a capture touches the devices: the extended bank through the port seam
// (one index write, one data read, upper half only), /dev/port's file
// plumbing (one byte at offset = port), and the MSR device's reads.
#include <gmock/gmock.h>

#include "fake_machine.h"
#include "tools/peisim/capture/msr_device.h"
#include "tools/peisim/capture/upper_bank_reader.h"

namespace capture_test {
namespace {

using peim::peisim::DeviceError;
using peim::peisim::DeviceFile;

constexpr size_t kPortFileSize = 256;
constexpr uint8_t kStandInPattern = 0xA5;

TEST(UpperBankReader, SelectsEachUpperIndexThenReadsTheDataPort) {
  TraceBank Bank = HungBootBank();
  FakeCmosPorts Ports(Bank);
  auto Upper = peim::peisim::ReadUpperBank(Ports);

  std::vector<uint8_t> Expected(Bank.begin() + 0x80, Bank.end());
  EXPECT_EQ(std::vector<uint8_t>(Upper.begin(), Upper.end()), Expected);
  std::vector<uint8_t> Indices;
  for (int Index = 0x80; Index <= 0xFF; ++Index) Indices.push_back(static_cast<uint8_t>(Index));
  EXPECT_EQ(Ports.Indices(), Indices);
  EXPECT_EQ(Ports.Reads(), 128u);
  EXPECT_EQ(Ports.Writes(), 128u);
}

std::string StandInPorts() {
  std::string Bytes(kPortFileSize, '\0');
  for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<char>(I ^ kStandInPattern);
  return Bytes;
}

// A regular file in place of /dev/port: it keeps what is written at a port's
// offset and gives back what is there, so the file afterwards shows every
// write and its width.
TEST(PortFile, EveryAccessIsOneByteAtThePortsOffset) {
  peisim_test::ScratchDir Dir;
  std::string Before = StandInPorts();
  peisim_test::WriteBytes(Dir / "port", Before);
  int Error = 0;
  auto Ports = peim::peisim::LinuxHost().OpenPorts(Dir / "port", Error);
  ASSERT_NE(Ports, nullptr) << Error;

  auto Upper = peim::peisim::ReadUpperBank(*Ports);
  for (uint8_t Byte : Upper) ASSERT_EQ(Byte, static_cast<uint8_t>(kCmosExtDataPort ^ kStandInPattern));
  std::string After = peisim_test::ReadText(Dir / "port");
  ASSERT_EQ(After.size(), kPortFileSize);
  std::string Expected = Before;
  Expected[kCmosExtIndexPort] = static_cast<char>(0xFF);  // the last index selected
  EXPECT_EQ(After, Expected);
}

TEST(PortFile, ReadWithNoByteThereIsADeviceError) {
  peisim_test::ScratchDir Dir;
  peisim_test::WriteBytes(Dir / "port", std::string(0x10, '\0'));
  int Error = 0;
  auto Ports = peim::peisim::LinuxHost().OpenPorts(Dir / "port", Error);
  ASSERT_NE(Ports, nullptr);
  try {
    (void)peim::peisim::ReadUpperBank(*Ports);
    ADD_FAILURE() << "read past the end of the port file succeeded";
  } catch (const DeviceError& Failure) {
    EXPECT_THAT(Failure.what(), ::testing::HasSubstr("read of port 0x73"));
  }
}

TEST(MsrDevice, ReadsEightBytesAtTheIndexAndAShortOrFailedReadIsAbsent) {
  peisim_test::ScratchDir Dir;
  FakeMachineFiles Machine;
  Machine.Msrs = {{0xAE, 0x0000001200000008ULL}, {0xCF, 0x8877665544332211ULL}};
  Machine.MsrFileSize = 0xCF + 8 + 4;  // ends half-way into the MSR after 0xCF
  auto Sources = Machine.Write(Dir.Path());
  int Error = 0;
  auto File = DeviceFile::Open(Sources.MsrDevice, DeviceFile::Access::ReadOnly, Error);
  ASSERT_TRUE(File);
  peim::peisim::MsrDevice Msrs(std::move(*File));

  struct Case {
    uint32_t Index;
    std::optional<uint64_t> Value;
  };
  const Case Cases[] = {
      {0xAE, 0x0000001200000008ULL},             // little-endian, high dword kept
      {0xCF, 0x8877665544332211ULL}, {0x10, 0},  // a hole of the sparse file reads as zero
      {0xD7, std::nullopt},                      // short read
      {0x1000, std::nullopt},                    // past the end
  };
  for (const auto& C : Cases) EXPECT_EQ(Msrs.Read(C.Index), C.Value) << std::hex << C.Index;

  auto Folder = DeviceFile::Open(Dir.Path(), DeviceFile::Access::ReadOnly, Error);
  ASSERT_TRUE(Folder);
  EXPECT_EQ(peim::peisim::MsrDevice(std::move(*Folder)).Read(0xCF), std::nullopt);  // read error
}

}  // namespace
}  // namespace capture_test
