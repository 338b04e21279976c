// The simulated clock and extended CMOS bank: index/data behaviour, the
// access log, stray ports, and the bank file shared between boots.
#include "sim/rtc_cmos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/fault_log.h"

namespace peim::sim {
namespace {

using Log = std::vector<PortAccess>;

class RtcCmosTest : public ::testing::Test {
 protected:
  // Members are constructed in declaration order, so the fault log has to stay ahead of the device
  // that is given a reference to it. GoogleTest builds a new fixture for each test, so logs and
  // bank start afresh.
  FaultLog Faults;
  RtcCmos Device{Faults};
};

TEST_F(RtcCmosTest, BankKeepsTheLastIndexWritten) {
  Device.Out8(0x72, 0xA0);
  Device.Out8(0x73, 0x11);
  Device.Out8(0x73, 0x22);  // same index: overwrites
  EXPECT_EQ(Device.In8(0x73), 0x22);
  EXPECT_EQ(Device.In8(0x73), 0x22);
  Device.Out8(0x72, 0xFF);
  Device.Out8(0x73, 0x33);
  EXPECT_EQ(Device.Bank()[0xA0], 0x22);
  EXPECT_EQ(Device.Bank()[0xFF], 0x33);
  // The comparison is exact: reads are logged with the value they returned, in order with the
  // writes, and one extra or missing access fails the test.
  EXPECT_EQ(Device.Log(), (Log{{0x72, PortDirection::Out, 0xA0},
                               {0x73, PortDirection::Out, 0x11},
                               {0x73, PortDirection::Out, 0x22},
                               {0x73, PortDirection::In, 0x22},
                               {0x73, PortDirection::In, 0x22},
                               {0x72, PortDirection::Out, 0xFF},
                               {0x73, PortDirection::Out, 0x33}}));
  EXPECT_TRUE(Faults.Empty());
}

TEST_F(RtcCmosTest, ClockRegistersBehindTheirIndexPort) {
  Device.SetRtcRegister(0x08, 0x12);
  Device.SetRtcRegister(0x02, 0x59);
  Device.Out8(0x70, 0x08);
  EXPECT_EQ(Device.In8(0x71), 0x12);
  // 0x82 without bit 7 is 0x02, so the read returns the 0x59 stored there above.
  Device.Out8(0x70, 0x82);  // bit 7 is the NMI mask, not part of the register number
  EXPECT_EQ(Device.In8(0x71), 0x59);
  EXPECT_EQ(Device.Bank(), CmosBank{}) << "the clock and the extended bank are separate";
  EXPECT_THROW(Device.SetRtcRegister(0x0E, 0), std::out_of_range);
}

TEST_F(RtcCmosTest, SetDateTimeWritesBcd) {
  // Only values of ten or more tell BCD from binary: minute 30 must read 0x30, not 0x1E, and the
  // year keeps its last two digits, 0x23 rather than 0x17. The weekday is not passed in, so the
  // device has to derive it from the date.
  Device.SetDateTime(2023, 7, 4, 9, 30, 5);
  EXPECT_EQ(Device.RtcRegister(0x00), 0x05);
  EXPECT_EQ(Device.RtcRegister(0x02), 0x30);
  EXPECT_EQ(Device.RtcRegister(0x04), 0x09);
  EXPECT_EQ(Device.RtcRegister(0x06), 0x03) << "4 July 2023 is a Tuesday (1 = Sunday)";
  EXPECT_EQ(Device.RtcRegister(0x07), 0x04);
  EXPECT_EQ(Device.RtcRegister(0x08), 0x07);
  EXPECT_EQ(Device.RtcRegister(0x09), 0x23);
  Device.SetDateTime(2024, 12, 31, 23, 59, 59);
  EXPECT_EQ(Device.RtcRegister(0x06), 0x03) << "31 December 2024 is a Tuesday";
  EXPECT_THROW(Device.SetDateTime(2023, 13, 1, 0, 0, 0), std::invalid_argument);
  EXPECT_THROW(Device.SetDateTime(2023, 1, 1, 24, 0, 0), std::invalid_argument);
}

TEST_F(RtcCmosTest, StrayPortsAreLoggedAsFaults) {
  EXPECT_EQ(Device.In8(0x80), 0xFF);
  Device.Out8(0x74, 0x12);
  EXPECT_EQ(Device.Log(), (Log{{0x80, PortDirection::In, 0xFF}, {0x74, PortDirection::Out, 0x12}}));
  // An assertion rather than an expectation, because the lines below index the first two faults.
  ASSERT_EQ(Faults.Faults().size(), 2u);
  EXPECT_EQ(Faults.Faults()[0].Kind, "port");
  EXPECT_NE(Faults.Faults()[0].Detail.find("0x0080"), std::string::npos) << Faults.Faults()[0].Detail;
  EXPECT_NE(Faults.Faults()[1].Detail.find("0x0074"), std::string::npos) << Faults.Faults()[1].Detail;
  EXPECT_EQ(Device.Bank(), CmosBank{});
}

// The process id and test name keep concurrent tests out of each other's directory, and a private
// directory lets a test count the files in it.
class BankFileTest : public RtcCmosTest {
 protected:
  std::filesystem::path Directory;
  std::filesystem::path File;
  void SetUp() override {
    Directory =
        std::filesystem::temp_directory_path() / ("peim_cmos_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Directory);
    std::filesystem::create_directories(Directory);
    File = Directory / "cmos.bin";
  }
  void TearDown() override { std::filesystem::remove_all(Directory); }
  void WriteBytes(size_t Count) {
    std::ofstream Out(File, std::ios::binary);
    for (size_t I = 0; I < Count; ++I) Out.put(static_cast<char>(I));
  }
};

TEST_F(BankFileTest, SaveAndLoadRoundTrip) {
  // Neighbouring indices get different values, from 0xFF at index 0 down to 0 at index 0xFF, so a
  // shifted or reversed copy would show.
  for (size_t I = 0; I < kCmosBankSize; ++I) Device.Bank()[I] = static_cast<uint8_t>(255 - I);
  std::string Error;
  ASSERT_TRUE(Device.SaveBank(File, Error)) << Error;
  EXPECT_EQ(std::filesystem::file_size(File), kCmosBankSize);
  // Saving over an existing file replaces it, and leaves no temporary behind.
  Device.Bank()[0x98] = 0x42;
  // Index 0x98 held 0x67 in the first save, so the load below also proves that the second save
  // reached the file.
  ASSERT_TRUE(Device.SaveBank(File, Error)) << Error;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Directory), std::filesystem::directory_iterator()), 1);

  FaultLog OtherFaults;
  RtcCmos Other(OtherFaults);
  ASSERT_TRUE(Other.LoadBank(File, Error)) << Error;
  EXPECT_EQ(Other.Bank(), Device.Bank());
}

TEST_F(BankFileTest, LoadRefusesAWrongSizeAndKeepsTheBank) {
  // The files written below hold 0x10 at this index whenever they are long enough, so a load that
  // copied before checking the size would overwrite 0x77.
  Device.Bank()[0x10] = 0x77;
  for (size_t Size : {size_t{0}, size_t{255}, size_t{257}, size_t{128}}) {
    WriteBytes(Size);
    std::string Error;
    EXPECT_FALSE(Device.LoadBank(File, Error)) << Size;
    EXPECT_NE(Error.find(std::to_string(Size)), std::string::npos) << Error;
    EXPECT_EQ(Device.Bank()[0x10], 0x77);
  }
  std::string Error;
  EXPECT_FALSE(Device.LoadBank(Directory / "missing.bin", Error));
  EXPECT_FALSE(Error.empty());
}

// The simulator's bank file is peisim's: only a regular file is loaded (a
// FIFO is not even opened), and a save keeps the mode and refuses a
// read-only bank.
TEST_F(BankFileTest, SaveKeepsTheModeAndLoadTakesOnlyARegularFile) {
  WriteBytes(kCmosBankSize);
  std::filesystem::permissions(File, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string Error;
  ASSERT_TRUE(Device.SaveBank(File, Error)) << Error;
  EXPECT_EQ(std::filesystem::status(File).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The directory stays writable, so a rename over the file would still be possible; the refusal
  // has to depend on the mode of the file itself.
  std::filesystem::permissions(File, std::filesystem::perms::owner_read);
  Device.Bank()[0] = 0x5A;
  EXPECT_FALSE(Device.SaveBank(File, Error));
  EXPECT_NE(Error.find("read-only"), std::string::npos) << Error;
  EXPECT_EQ(std::filesystem::file_size(File), kCmosBankSize);

  std::filesystem::path Fifo = Directory / "fifo";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // load that did so would hang instead of returning false.
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  EXPECT_FALSE(Device.LoadBank(Fifo, Error));
  EXPECT_NE(Error.find("is a FIFO, not a regular file"), std::string::npos) << Error;
}

TEST_F(BankFileTest, SaveIntoAMissingDirectoryFails) {
  std::string Error;
  // Neither parent directory exists, and the save is expected to report that rather than create
  // them.
  EXPECT_FALSE(Device.SaveBank(Directory / "no" / "such" / "cmos.bin", Error));
  EXPECT_FALSE(Error.empty());
}

}  // namespace
}  // namespace peim::sim
