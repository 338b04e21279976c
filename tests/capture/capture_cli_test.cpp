// "peisim capture" and "peisim trace read" as a user runs them, through the
// real file plumbing: stand-in files for the MSR and port devices (a regular
// file keeps what is written at a port's offset), folders for efivarfs and
// the RTC; then the capture replayed by "peisim boot", on the host build and
// on the firmware image.
#include <gmock/gmock.h>

#include "fake_machine.h"

namespace capture_test {
namespace {

using peisim_test::CountLines;
using peisim_test::ReadText;
using peisim_test::RunPeisim;
using peisim_test::RunResult;
using ::testing::HasSubstr;

constexpr uint8_t kStandInPattern = 0x3C;

class CaptureCli : public ::testing::Test {
 protected:
  void SetUp() override {
    Sources = FakeMachineFiles().Write(Dir.Path());
    Ports.resize(256);
    for (size_t I = 0; I < Ports.size(); ++I) Ports[I] = static_cast<char>(I ^ kStandInPattern);
    peisim_test::WriteBytes(Sources.PortDevice, Ports);
  }
  std::vector<std::string> CaptureArguments(const std::string& Out) const {
    return {"capture",
            "--out",
            Out,
            "--msr-dev",
            Sources.MsrDevice.string(),
            "--efivars",
            Sources.Efivars.string(),
            "--port-dev",
            Sources.PortDevice.string(),
            "--rtc",
            Sources.Rtc.string()};
  }

  peisim_test::ScratchDir Dir;
  peim::peisim::CaptureSources Sources;
  std::string Ports;
};

TEST_F(CaptureCli, CaptureThenReplayOnTheHostBuildAndTheImage) {
  std::string Out = (Dir / "capture").string();
  RunResult Captured = RunPeisim(CaptureArguments(Out));
  ASSERT_EQ(Captured.Status, 0) << Captured.Err;
  EXPECT_EQ(Captured.Err, "");
  EXPECT_THAT(Captured.Out, HasSubstr("Captured into " + Out + "\n"));
  EXPECT_THAT(Captured.Out, HasSubstr("missing              none\n"));

  // Every index selected at 0x72 and every byte read from 0x73, one byte each.
  std::string Expected = Ports;
  Expected[kCmosExtIndexPort] = static_cast<char>(0xFF);
  EXPECT_EQ(ReadText(Sources.PortDevice), Expected);
  std::string Bank = ReadText(Dir / "capture" / "cmos.bin");
  EXPECT_EQ(Bank, std::string(128, static_cast<char>(kCmosExtDataPort ^ kStandInPattern)));
  std::string Scenario = ReadText(Dir / "capture" / "scenario.toml");

  std::string Image = PEIM_EMU_FIRMWARE_IMAGE;
  ASSERT_TRUE(std::filesystem::exists(Image)) << Image;
  for (const std::vector<std::string>& Extra : {std::vector<std::string>{}, {"--image", Image}}) {
    std::vector<std::string> Boot = {"boot", Out + "/scenario.toml"};
    Boot.insert(Boot.end(), Extra.begin(), Extra.end());
    RunResult Replay = RunPeisim(Boot);
    EXPECT_EQ(Replay.Status, 0) << Replay.Err;
    EXPECT_THAT(Replay.Out, HasSubstr("outcome: level 1 decided, PCD written 1, read back 1, PCD holds 1"));
    EXPECT_THAT(Replay.Out, HasSubstr("slot 0 current guid 4F 4F 4F 4F  checksum 0x4F  extra 0x4F"));
  }
  // The captured bank itself, read only: the next boots on that board.
  RunResult OnBank = RunPeisim({"boot", Out + "/scenario.toml", "--cmos-readonly", Out + "/cmos.bin", "--boots", "2"});
  EXPECT_EQ(OnBank.Status, 0) << OnBank.Err;
  EXPECT_THAT(OnBank.Out, HasSubstr("outcome: level 1 decided, PCD written 1, read back 1, PCD holds 1"));
  EXPECT_THAT(OnBank.Out, HasSubstr("slot 0 current guid 4F 4F 4F 4F  checksum 0x4F  extra 0x4F"));
  EXPECT_EQ(ReadText(Dir / "capture" / "scenario.toml"), Scenario);
  EXPECT_EQ(ReadText(Dir / "capture" / "cmos.bin"), Bank);
  RunResult Kept = RunPeisim({"boot", "--cmos", Out + "/cmos.bin"});
  EXPECT_EQ(Kept.Status, 2);
  EXPECT_THAT(Kept.Err, HasSubstr("128 bytes; a CMOS bank file holds 256"));
  EXPECT_EQ(ReadText(Dir / "capture" / "cmos.bin"), Bank);

  const std::string Page = (Dir / "read.html").string();
  RunResult Read = RunPeisim({"trace", "read", "--port-dev", Sources.PortDevice.string(), "--html", Page});
  EXPECT_EQ(Read.Status, 0) << Read.Err;
  EXPECT_THAT(Read.Out, HasSubstr("CMOS trace read from " + Sources.PortDevice.string() +
                                  " (upper 128 bytes)\n"
                                  "  last entry   guid 4F 4F 4F 4F"));
  EXPECT_THAT(Read.Out, HasSubstr("slot 0 current guid 4F 4F 4F 4F"));
  // The page draws the bank that was read (the browser checks the rest: tests/pages).
  EXPECT_THAT(ReadText(Page), HasSubstr("data-offset=\"0xA0\" data-value=\"0x4F\" data-role=\"slot-guid\""));
}

TEST_F(CaptureCli, MissingSourceRefusedInOneLineUnlessPartial) {
  std::filesystem::remove(Sources.MsrDevice);
  std::string Out = (Dir / "capture").string();
  RunResult Refused = RunPeisim(CaptureArguments(Out));
  EXPECT_EQ(Refused.Status, 2);
  EXPECT_EQ(Refused.Out, "");
  EXPECT_EQ(CountLines(Refused.Err), 1u) << Refused.Err;
  EXPECT_THAT(Refused.Err, HasSubstr("msr: no such file or device"));
  EXPECT_FALSE(std::filesystem::exists(Out));
  EXPECT_EQ(ReadText(Sources.PortDevice), Ports);  // not a port touched

  std::vector<std::string> Partial = CaptureArguments(Out);
  Partial.push_back("--partial");
  RunResult Captured = RunPeisim(Partial);
  ASSERT_EQ(Captured.Status, 0) << Captured.Err;
  EXPECT_THAT(Captured.Out, HasSubstr("missing              MSRs: "));
  // No MSR in the scenario: the replay's first RDMSR faults.
  RunResult Replay = RunPeisim({"boot", Out + "/scenario.toml"});
  EXPECT_EQ(Replay.Status, 1) << Replay.Err;

  RunResult Read = RunPeisim({"trace", "read", "--port-dev", (Dir / "no-port").string()});
  EXPECT_EQ(Read.Status, 2);
  EXPECT_EQ(Read.Out, "");
  EXPECT_EQ(CountLines(Read.Err), 1u) << Read.Err;
  EXPECT_THAT(Read.Err, HasSubstr("no-port: no such file or device"));
}

}  // namespace
}  // namespace capture_test
