// Capture on a fake machine, then replay the capture: "peisim boot" on the
// scenario, on the host build and on the firmware image, reaches the level
// that the machine's MSRs and variables imply and reports the trace that its
// bank holds, and the capture's files stay as they were. The bank file and
// "trace read" decode the same trace.
#include <gmock/gmock.h>

#include "fake_machine.h"
#include "tools/peisim/capture/upper_bank_reader.h"
#include "tools/peisim/commands/boot_command.h"
#include "tools/peisim/commands/capture_command.h"
#include "tools/peisim/commands/trace_command.h"
#include "tools/peisim/trace/trace_report.h"

namespace capture_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Fake machines are captured to disk and then booted from the files alone, so whatever the capture
// loses shows up as a wrong level or trace. Each Machine pairs its files with the level they
// imply, while the CMOS bank is the same HungBootBank for all of them. The expected trace is
// decoded straight from that bank, without passing through a capture. The last tests check the
// bank file, the scenario's header and the live read against the same bank.
struct Machine {
  const char* Name;
  FakeMachineFiles Files;
  int Level;
  // The platform catches a fault: the host build's processor answers 0 and the
  // boot goes on; the image's run ends at the fault, before any level is written.
  bool Fault = false;
};

std::vector<Machine> Machines() {
  std::vector<Machine> List;
  List.push_back({"level 1", {}, 1});
  Machine Level2{"level 2: info value 0x101", {}, 2};
  // The low byte of 0x101 is 1, so code that looked at that byte alone could not tell it from a
  // value of 1.
  Level2.Files.Variables = {HiiWithOption(1), InfoWithValue(0x101)};
  List.push_back(Level2);
  Machine Level3{"level 3: brand refused", {}, 3};
  // Every bit of the low dword is set except bit 3, so the refusal can only come from that bit or
  // from the clear high dword.
  Level3.Files.Msrs[0xAE] = 0xFFFFFFF7;
  List.push_back(Level3);
  Machine Level0{"level 0: no NvmeRecoverHii", {}, 0};
  Level0.Files.Variables = {InfoWithValue(1)};
  List.push_back(Level0);
  Machine Fault{"0xCF absent: #GP, then as if bit 11 were clear", {}, 1, true};
  // An eight-byte read at 0xCF finds only four bytes, while the one at 0xAE ends at 0xB6 and is
  // still whole.
  Fault.Files.MsrFileSize = 0xCF + 4;  // a short read of 0xCF
  List.push_back(Fault);
  return List;
}

// The lower 128 bytes are dropped first, because a capture holds only the upper half and a
// comparison with the full bank would be unfair. Boot reports are compared with names, the decode
// command's output without.
json ExpectedTrace(const TraceBank& Bank, bool WithNames) {
  peim::peisim::UpperBank Upper{};
  std::copy(Bank.begin() + 0x80, Bank.end(), Upper.begin());
  return peim::peisim::TraceJson(peim::peisim::DecodeTrace(peim::peisim::PlaceUpperBank(Upper)), WithNames);
}

// An empty Image selects the host build. Status returns the command's exit code separately, so a
// boot that faulted can still have its report examined.
json Replay(const std::filesystem::path& Scenario, const std::string& Image, int& Status) {
  peim::peisim::BootOptions Options;
  Options.ScenarioArgument = Scenario.string();
  Options.ImageFile = Image;
  Options.Json = true;
  std::string Out;
  Status = peim::peisim::RunBootCommand(Options, Out);
  return json::parse(Out);
}

// A missing image only shortens this list; the boot test asserts two entries so that the image run
// cannot be skipped unnoticed.
std::vector<std::string> Images() {
  std::vector<std::string> Runs = {""};  // the host build
  std::string Image = PEIM_EMU_FIRMWARE_IMAGE;
  if (!Image.empty() && std::filesystem::exists(Image)) Runs.push_back(Image);
  return Runs;
}

class CaptureReplay : public ::testing::Test {
 protected:
  // The host and ports are locals that end with this call, so a later replay has only the files
  // written here. Name must be new for each call within a test, since an existing capture is
  // refused.
  std::filesystem::path Capture(const FakeMachineFiles& Files, const std::string& Name) {
    FakeHost Host;
    FakeCmosPorts Ports(HungBootBank());
    Host.Ports = &Ports;
    peim::peisim::CaptureOptions Options;
    // The machine's own files go into a separate folder, so the output folder holds nothing but
    // the capture.
    std::filesystem::create_directory(Dir / (Name + "-machine"));
    Options.Sources = Files.Write(Dir / (Name + "-machine"));
    Options.OutDir = (Dir / Name).string();
    std::string Out;
    peim::peisim::RunCapture(Options, Host, Out);
    return Dir / Name;
  }

  peisim_test::ScratchDir Dir;
};

TEST_F(CaptureReplay, BootOfTheCaptureGivesTheMachinesLevelAndTrace) {
  ASSERT_EQ(Images().size(), 2u) << "the firmware image " << PEIM_EMU_FIRMWARE_IMAGE << " is not built";
  int Number = 0;
  for (const auto& M : Machines()) {
    SCOPED_TRACE(M.Name);
    std::string Name = "m" + std::to_string(Number++);
    auto Out = Capture(M.Files, Name);
    std::string Scenario = peisim_test::ReadText(Out / "scenario.toml");
    std::string Bank = peisim_test::ReadText(Out / "cmos.bin");
    for (const auto& Image : Images()) {
      SCOPED_TRACE(Image.empty() ? "host build" : Image);
      int Status = -1;
      json Report = Replay(Out / "scenario.toml", Image, Status);
      const json& Boot = Report["boots"][0];
      EXPECT_EQ(Status, M.Fault ? 1 : 0);
      // At a fault the two builds differ: the image stops before deciding, hence null, while the
      // host build goes on and still reaches level 1.
      EXPECT_EQ(Boot["level_decided"], M.Fault && !Image.empty() ? json(nullptr) : json(M.Level));
      EXPECT_EQ(Boot["faults"].empty(), !M.Fault);
      EXPECT_EQ(Boot["cmos_trace"], ExpectedTrace(HungBootBank(), true));
      EXPECT_EQ(Boot["image"].is_null(), Image.empty());
    }
    EXPECT_EQ(peisim_test::ReadText(Out / "scenario.toml"), Scenario);
    EXPECT_EQ(peisim_test::ReadText(Out / "cmos.bin"), Bank);
  }
}

TEST_F(CaptureReplay, BankFileIsTheUpperHalfAsTraceDecodeReadsIt) {
  auto Out = Capture({}, "m");
  TraceBank Fake = HungBootBank();
  EXPECT_EQ(peisim_test::ReadText(Out / "cmos.bin"), std::string(Fake.begin() + 0x80, Fake.end()));

  peim::peisim::TraceDecodeOptions Decode;
  Decode.DumpFile = (Out / "cmos.bin").string();
  Decode.Json = true;
  json Decoded = json::parse(peim::peisim::RunTraceDecode(Decode));
  // The decoder has to recognise from the 128-byte file that it holds only the upper half.
  EXPECT_EQ(Decoded["form"], json({{"text", false}, {"upper_only", true}}));
  // The summary leads: the last entry (slot 0) and the newest history slot before it.
  const json& Summary = Decoded["summary"];
  EXPECT_EQ(Summary["last_entry"]["guid_bytes"], "7E2DADD1");
  // Slot numbers do not give the age: slot 2 was written at 09:30, two minutes before slot 0, and
  // slot 1 at 09:29.
  EXPECT_EQ(Summary["previous_entry"]["slot"], 2);
  EXPECT_EQ(Summary["minutes_after_previous"], 2);
  EXPECT_EQ(Summary["history_oldest_first"].size(), 2U);
  // These keys describe the source and the command's own output, and the expected trace lacks
  // them. What is left must match it exactly.
  Decoded.erase("source");
  Decoded.erase("form");
  Decoded.erase("summary");
  EXPECT_EQ(Decoded["schema_version"], 1);
  Decoded.erase("schema_version");
  EXPECT_EQ(Decoded, ExpectedTrace(Fake, false));
  EXPECT_EQ(Decoded["slots"][0]["guid_bytes"], "7E2DADD1");
  EXPECT_EQ(Decoded["slots"][0]["time"], json({{"month", 3}, {"day", 15}, {"hour", 9}, {"minute", 32}}));
}

TEST_F(CaptureReplay, ScenarioHeaderSaysWhenWhereAndWhatIsNotCaptured) {
  auto Out = Capture({}, "m");
  std::string Text = peisim_test::ReadText(Out / "scenario.toml");
  EXPECT_THAT(Text, ::testing::StartsWith("# Captured by \"peisim capture\" at 2024-12-15 09:52:00 UTC on host "
                                          "board-17 (Linux 6.1.0-test, x86_64).\n"));
  EXPECT_THAT(Text, HasSubstr("# Missing sources: none.\n"));
  // The text spans a line break and the next comment sign, so rewrapping the header breaks this
  // check.
  EXPECT_THAT(Text, HasSubstr("RTC's raw\n# encoding (BCD or binary, 12- or 24-hour) is not captured"));
  EXPECT_THAT(Text, HasSubstr("[rtc]\ndate = 2024-12-15\ntime = 09:52:00\n"));
  // Slot 0 is the first eight bytes: four of the GUID, checksum 0x91, month 3, then 0x7A = (15 <<
  // 3) + (9 >> 2) and 0x60 = (1 << 6) + 32, which is day 15, 09:32. Slot 1 follows with 85 92 D3
  // 47.
  EXPECT_THAT(Text, HasSubstr("0xA0 = \"7E 2D AD D1 91 03 7A 60 85 92 D3 47"));
}

TEST_F(CaptureReplay, TraceReadDecodesTheLiveBankWithNames) {
  FakeHost Host;
  FakeCmosPorts Ports(HungBootBank());
  Host.Ports = &Ports;
  // The bank keeps only four bytes of each GUID, so a name is found by matching the start of the
  // full GUIDs listed here.
  peisim_test::WriteBytes(Dir / "guids.txt",
                          "7E2DADD1-8563-4A84-A66F-3C6647985DBF PlatformInitPei\n"
                          "8592D347-FE37-4897-88CA-E9C9CBBF4888 PEICORE\n");
  peim::peisim::TraceReadOptions Options;
  Options.PortDevice = (Dir / "port").string();
  // The file is empty, so the decoded bytes can only come from the host's fake ports.
  peisim_test::WriteBytes(Options.PortDevice, "");
  Options.GuidFile = (Dir / "guids.txt").string();
  std::string Text = peim::peisim::RunTraceRead(Options, Host);
  EXPECT_THAT(Text, HasSubstr("count (0x99) 2  history slots in use\n"));
  EXPECT_THAT(Text, HasSubstr("slot 0 current guid 7E 2D AD D1  checksum 0x91  extra 0x00  time 03-15 09:32  "
                              "PlatformInitPei\n"));
  EXPECT_THAT(Text, HasSubstr("slot 1 history guid 85 92 D3 47"));
  EXPECT_THAT(Text, HasSubstr("extra 0x5C  time 03-15 09:29  PEICORE\n"));
  EXPECT_THAT(Text, HasSubstr("slot 3 free"));

  Options.Json = true;
  json Read = json::parse(peim::peisim::RunTraceRead(Options, Host));
  Read.erase("source");
  Read.erase("form");
  EXPECT_EQ(Read["slots"][1]["modules"], json({"PEICORE"}));
  EXPECT_EQ(Ports.Reads(), 256u);  // two reads of the bank, nothing else
}

}  // namespace
}  // namespace capture_test
