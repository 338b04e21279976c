// peisim boot: the default boot's report, its JSON form, the CMOS history kept
// across runs, and the outcome of every built-in scenario.
#include <gmock/gmock.h>

#include <set>

#include "peisim_run.h"

namespace peisim_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Compared verbatim with the name the report prints, so the upper-case spelling matters. The same
// holds for the GUID below.
constexpr const char* kSeedHobGuid = "79C75897-9BA4-4D28-9A05-748E5355575D";
constexpr const char* kMasterBootModeGuid = "7408D748-FC8C-4EE6-9288-C4BEC092A410";
// PlatformInitPei, the last module of the default boot to print an entry:
// 7E2DADD1-8563-4A84-A66F-3C6647985DBF, its bytes summing to 0x91.
const char* const kPlatformInitSlot = "7E2DADD1";
// The sum of the sixteen GUID bytes is 1937, or 0x791, and the slot keeps only its low byte, 0x91.
constexpr int kPlatformInitChecksum = 0x91;

// Copies the texts out in print order, so that tests can index them or use gmock's container
// matchers. Boot is const, and a const lookup does not create a missing key, so the report must
// hold a "messages" array whose entries all have a string "text".
std::vector<std::string> MessageTexts(const json& Boot) {
  std::vector<std::string> Texts;
  for (const auto& Message : Boot["messages"]) Texts.push_back(Message["text"]);
  return Texts;
}

// Pins the text report piece by piece with substrings instead of one golden output, so layout
// between the pieces may change freely. Numbers that occur here and in the JSON test, such as the
// 350 port accesses and the HOB length, have to be changed in both.
TEST(PeisimBoot, DefaultBootReportsTheTypicalLevelOneBoot) {
  RunResult Result = RunPeisim({"boot"});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_EQ(Result.Err, "");
  const std::string& Out = Result.Out;
  EXPECT_THAT(Out, HasSubstr("Scenario default (built-in default)"));
  EXPECT_THAT(
      Out,
      HasSubstr("outcome: level 1 decided, PCD written 1, read back 1, PCD holds 1, seed request armed and run, seed "
                "HOB published, no fault"));

  // Every rendered message, in order, with the module that printed it.
  const std::vector<std::string> Expected = {
      "PEICORE          INFO  \"PEICORE.ENTRY([8592D347-FE37-4897-88CA-E9C9CBBF4888])\\r\\n\"",
      "PcdPei           INFO  \"PcdPei.ENTRY([8AEEF267-5F19-45B7-91C7-B8E5E692B049])\\r\\n\"",
      "VariablePei      INFO  \"VariablePei.ENTRY([18D0CD9C-29A8-4C97-9335-F8E724710164])\\r\\n\"",
      "HeciInitPei      INFO  \"HeciInitPei.ENTRY([7ECDF216-C0BB-4BB9-ADBE-CB2616DC7315])\\r\\n\"",
      "NvmeRecoveryPei  INFO  \"Core Capabilities MSR (0xCF) value = 0x800\\r\\n\"",
      "NvmeRecoveryPei  INFO  \"Brand Identity MSR (0xAE) value = 0x8\\r\\n\"",
      "NvmeRecoveryPei  INFO  \"Set Dynamics PcdNvmeRecoverySupported = 1\\r\\n\"",
      "PlatformInitPei  INFO  \"PlatformInitPei.ENTRY([7E2DADD1-8563-4A84-A66F-3C6647985DBF])\\r\\n\"",
      "notify           INFO  \"PeiHeciGetBiosSeed(): Start\\r\\n\"",
  };
  // The search below tolerates extra lines between the expected ones. This count rules out a tenth
  // message.
  EXPECT_THAT(Out, HasSubstr("debug messages (9)"));
  // At is a cursor just past the last match, so a line found only earlier in the report counts as
  // missing.
  size_t At = 0;
  for (const auto& Line : Expected) {
    size_t Found = Out.find(Line, At);
    // Has to be an ASSERT: adding a length to npos wraps round to a small offset, and the next
    // search would start again near the top and could match out of order.
    ASSERT_NE(Found, std::string::npos) << "missing or out of order: " << Line;
    At = Found + Line.size();
  }

  // 0x800 is bit 11 alone. With that bit set the boot goes on to read 0xAE, so both registers are
  // listed; with it clear only 0xCF would be.
  EXPECT_THAT(Out, HasSubstr("0xCF = 0x0000000000000800\n    0xAE = 0x0000000000000008\n"));
  EXPECT_THAT(Out, HasSubstr("NvmeRecoverHii      54138729-F65C-489D-AF32-A93BB6D0D79C  size 24 -> 24  EFI_SUCCESS"));
  EXPECT_THAT(Out, HasSubstr("NvmeRecoveryInfoVar FCEB593A-B559-4632-A424-7F88F0CFD4FD  size 16 -> 16  EFI_SUCCESS"));
  EXPECT_THAT(Out, HasSubstr("written 1  EFI_SUCCESS\n    read    1\n    holds   1\n"));
  EXPECT_THAT(Out,
              HasSubstr(std::string("registered ") + kMasterBootModeGuid + "  flags 0x80000040  by NvmeRecoveryPei"));
  EXPECT_THAT(Out, HasSubstr(std::string("dispatched ") + kMasterBootModeGuid));
  EXPECT_THAT(Out, HasSubstr("request 59 bytes, accepted, SendWithAck EFI_SUCCESS"));
  EXPECT_THAT(Out, HasSubstr("0x0000  type 0x0001 handoff"));
  // The length covers the 8-byte HOB header, the 16-byte GUID and the 78-byte seed record: 102
  // bytes, rounded up to the 8-byte alignment of HOBs, which gives 104.
  EXPECT_THAT(Out,
              HasSubstr(std::string("type 0x0004 GUID extension  length 104  name ") + kSeedHobGuid + " (seed HOB)"));
  EXPECT_THAT(Out, HasSubstr("type 0xFFFF end of list"));
  // The record shows up only by its length and eight hex digits of its hash. Its bytes need
  // --show-seed.
  EXPECT_THAT(Out, ::testing::ContainsRegex("seed record 78 bytes, sha256 [0-9a-f]{8}\n"));
  EXPECT_THAT(Out, HasSubstr("flag  (0x98) 0x01  history initialised"));
  EXPECT_THAT(
      Out, HasSubstr("slot 0 current guid 7E 2D AD D1  checksum 0x91  extra 0x00  time 03-15 09:30  PlatformInitPei"));
  EXPECT_THAT(Out, HasSubstr("scratch      clear"));
  // PEICORE on a zero bank: read of the flag (2 accesses), 28 zeros and the flag
  // (58), then its entry (58); four more entries of 58: 5 writes of GUID bytes,
  // 4 clock reads, 3 timestamp writes, 17 scratch zeros, two accesses each.
  EXPECT_THAT(Out, HasSubstr("port accesses 350\n"));
  EXPECT_THAT(Out, HasSubstr("platform faults none"));
}

// Checks the same boot as the text test, through the JSON fields. Every size that a later index
// relies on is an ASSERT, so a short array ends the test instead of being read past its end.
TEST(PeisimBoot, JsonCarriesTheSameReportAndHidesTheSeed) {
  json Report = RunJson({"boot", "--json"});
  ASSERT_EQ(Report["boots"].size(), 1u);
  const json& Boot = Report["boots"][0];
  EXPECT_EQ(Report["scenario"]["name"], "default");
  EXPECT_EQ(Report["platform_fault"], false);
  EXPECT_EQ(Report["schema_version"], 1);
  EXPECT_EQ(Boot["level_decided"], 1);
  // A braced list in which each element is a pair starting with a string becomes a JSON object,
  // not an array. Object equality is exact, so an additional key in the report would fail here as
  // well.
  EXPECT_EQ(Boot["pcd_written"], json({{"value", 1}, {"status", "EFI_SUCCESS"}}));
  EXPECT_EQ(Boot["pcd_read_back"], 1);
  EXPECT_EQ(Boot["pcd_final"], 1);
  EXPECT_EQ(Boot["seed_hob_published"], true);
  std::vector<std::string> Texts = MessageTexts(Boot);
  ASSERT_EQ(Texts.size(), 9u);
  EXPECT_EQ(Texts[4], "Core Capabilities MSR (0xCF) value = 0x800\r\n");
  EXPECT_EQ(Texts[6], "Set Dynamics PcdNvmeRecoverySupported = 1\r\n");
  // The level is the raw debug mask here. The text report prints INFO for the same message.
  EXPECT_EQ(Boot["messages"][6]["level"], "0x40");
  EXPECT_EQ(Boot["msr_reads"][0]["index"], "0xCF");
  EXPECT_EQ(Boot["msr_reads"][0]["value"], "0x800");
  EXPECT_EQ(Boot["msr_reads"][1]["index"], "0xAE");
  EXPECT_EQ(Boot["variable_reads"][0]["size_in"], 24);
  EXPECT_EQ(Boot["variable_reads"][1]["size_in"], 16);
  ASSERT_EQ(Boot["notifications"].size(), 2u);
  EXPECT_EQ(Boot["notifications"][0]["kind"], "registered");
  EXPECT_EQ(Boot["notifications"][0]["flags"], "0x80000040");
  EXPECT_EQ(Boot["notifications"][1]["kind"], "dispatched");

  // Points into Report, which outlives it, so the address stays valid after the loop. It stays
  // null when no HOB carries the flag, and the ASSERT stops the test before it is dereferenced.
  const json* Seed = nullptr;
  for (const auto& Hob : Boot["hobs"]) {
    if (Hob["seed_hob"] == true) Seed = &Hob;
  }
  ASSERT_NE(Seed, nullptr);
  EXPECT_EQ((*Seed)["name"], kSeedHobGuid);
  EXPECT_EQ((*Seed)["type"], 4);
  EXPECT_EQ((*Seed)["length"], 104);
  EXPECT_EQ((*Seed)["seed_record"]["length"], 78);
  // The seed could leak in two places, the HOB and the echoed scenario it was taken from. The key
  // itself has to be absent from both, not just empty.
  EXPECT_FALSE((*Seed)["seed_record"].contains("bytes"));
  EXPECT_FALSE(Report["scenario"]["csme"]["seed_material"].contains("bytes"));

  const json& Trace = Boot["cmos_trace"];
  EXPECT_EQ(Trace["flag"], 1);
  EXPECT_EQ(Trace["count"], 0);
  // The slot holds the first four GUID bytes in the order the text form prints them, and not in
  // the little-endian order of a GUID's first field in memory.
  EXPECT_EQ(Trace["slots"][0]["guid_bytes"], json(kPlatformInitSlot));
  EXPECT_EQ(Trace["slots"][0]["checksum"], kPlatformInitChecksum);
  EXPECT_EQ(Trace["slots"][0]["time"], json({{"month", 3}, {"day", 15}, {"hour", 9}, {"minute", 30}}));
  EXPECT_EQ(Trace["slots"][0]["modules"], json({"PlatformInitPei"}));
  EXPECT_EQ(Boot["port_accesses"], 350);
  ASSERT_EQ(Boot["port_log"].size(), 350u);
  // Each CMOS byte costs two accesses, first the index and then the data. The first access of the
  // boot therefore selects 0x98, the flag that tells whether the history was initialised.
  EXPECT_EQ(Boot["port_log"][0], json({{"port", "0x72"}, {"direction", "out"}, {"value", "0x98"}}))
      << Boot["port_log"][0];
  EXPECT_TRUE(Boot["faults"].empty());

  // The request as sent and the scalar arguments of SendWithAck.
  ASSERT_EQ(Boot["seed_requests"].size(), 1u);
  const json& Request = Boot["seed_requests"][0];
  // Sixteen hex digits are 8 bytes, and 51 zero bytes follow: 59 in all, which is the 0x3B passed
  // as argument 9.
  EXPECT_EQ(Request["request"], "F023000001014F00" + std::string(2 * 51, '0'));
  // The keys are argument positions. Positions 1, 8, 10 and 11 are not in the object, and since
  // the comparison is exact, reporting one of them as a scalar would fail the test.
  EXPECT_EQ(Request["scalar_arguments"], json({{"2", "0x0"},
                                               {"3", "0x0"},
                                               {"4", "0x0"},
                                               {"5", "0x3"},
                                               {"6", "0x0"},
                                               {"7", "0x7"},
                                               {"9", "0x3B"},
                                               {"12", "0x0"},
                                               {"13", "0x0"}}));
  EXPECT_EQ(Request["this_is_the_ppi"], true);
  EXPECT_EQ(Request["response_buffer_is_request_buffer"], true);
  // Equals the length of the seed record in the HOB: 4 bytes of header place and 74 of seed
  // material. The response may overwrite the request because both use one buffer.
  EXPECT_EQ(Request["response_length_in"], 78);
  EXPECT_EQ(Request["accepted"], true);
  EXPECT_TRUE(Request["mismatches"].empty());
}

TEST(PeisimBoot, ShowSeedRevealsTheRecordTheCsmeSent) {
  json Report = RunJson({"boot", "--json", "--show-seed"});
  const json* Seed = nullptr;
  for (const auto& Hob : Report["boots"][0]["hobs"]) {
    if (Hob["seed_hob"] == true) Seed = &Hob;
  }
  ASSERT_NE(Seed, nullptr);
  std::string Bytes = (*Seed)["seed_record"]["bytes"];
  // One hex string, two digits a byte.
  std::vector<int> Record;
  // The bound At + 1 < size keeps substr from handing over a lone last digit. An odd length is
  // then caught by the size check that follows.
  for (size_t At = 0; At + 1 < Bytes.size(); At += 2) Record.push_back(std::stoi(Bytes.substr(At, 2), nullptr, 16));
  ASSERT_EQ(Bytes.size(), 2 * 78u);
  ASSERT_EQ(Record.size(), 78u);
  // The header's place stays zero; bytes 4..77 are the engine's seed material,
  // which the default scenario leaves at its pattern 0x11 + 7 * i.
  for (size_t I = 0; I < 4; ++I) EXPECT_EQ(Record[I], 0) << I;
  // I = 4 gives 0x11 and I = 5 gives 0x18. The mask matters from I = 39 on, where 0x11 + 7 * 35 =
  // 262 wraps to 0x06.
  for (size_t I = 4; I < 78; ++I) EXPECT_EQ(Record[I], (0x11 + 7 * (I - 4)) & 0xFF) << I;
  std::string Scenario = Report["scenario"]["csme"]["seed_material"]["bytes"];
  // Skips the 4 header bytes, which are 8 hex digits. What remains has to be the scenario's seed
  // material, digit for digit.
  EXPECT_EQ(Bytes.substr(8), Scenario);

  // Without --show-seed those bytes appear nowhere in the text report, which
  // writes bytes apart ("11 18 1F").
  std::string Spaced;
  // Takes the first 16 digits, 8 bytes, and spells them as the text report would: "11 18 1F 26 2D
  // 34 3B 42".
  for (size_t At = 0; At < 16; At += 2) Spaced += (At == 0 ? "" : " ") + Scenario.substr(At, 2);
  RunResult Hidden = RunPeisim({"boot"});
  EXPECT_EQ(Hidden.Out.find(Spaced), std::string::npos);
  // Keeps the check above meaningful: if the text report changed its spacing, the hidden seed
  // would be "not found" for the wrong reason, and this line would fail.
  EXPECT_THAT(RunPeisim({"boot", "--show-seed"}).Out, HasSubstr(Spaced));
}

// Each run is a separate call of the program, so the bank file is the only thing that carries the
// history from one to the next. The first run starts with no file at all.
TEST(PeisimBoot, RepeatedBootsOnOneCmosFileBuildTheHistory) {
  ScratchDir Dir;
  std::string Bank = (Dir / "bank.bin").string();
  // Run 0 leaves its last entry in slot 0 with no history. Each later run first moves that entry
  // to the next history slot, so run 2 ends with slots 1 and 2 filled. Slot 3 is the last history
  // slot, so a fourth run would need a different check for the free slot.
  for (int Run = 0; Run < 3; ++Run) {
    json Report = RunJson({"boot", "--cmos", Bank, "--json"});
    const json& Trace = Report["boots"][0]["cmos_trace"];
    EXPECT_EQ(Trace["flag"], 1);
    EXPECT_EQ(Trace["count"], Run) << "run " << Run;
    for (int Slot = 1; Slot <= Run; ++Slot) {
      EXPECT_EQ(Trace["slots"][Slot]["state"], "history");
      EXPECT_EQ(Trace["slots"][Slot]["guid_bytes"], json(kPlatformInitSlot));
      EXPECT_EQ(Trace["slots"][Slot]["checksum"], kPlatformInitChecksum);
    }
    EXPECT_EQ(Trace["slots"][Run + 1]["state"], "free");
    EXPECT_EQ(std::filesystem::file_size(Bank), 256u);
  }
  // The bank file is written by rename: no temporary file is left behind,
  // only the bank and its lock file.
  std::set<std::string> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) Files.insert(Entry.path().filename());
  EXPECT_EQ(Files, (std::set<std::string>{"bank.bin", "bank.bin.lock"}));

  // The saved bank decodes to the same history.
  RunResult Decoded = RunPeisim({"trace", "decode", Bank});
  ASSERT_EQ(Decoded.Status, 0) << Decoded.Err;
  EXPECT_THAT(Decoded.Out, HasSubstr("count (0x99) 2"));
  EXPECT_THAT(Decoded.Out, HasSubstr("slot 2 history guid 7E 2D AD D1  checksum 0x91"));
}

// Here the boots share one call and no --cmos file is given, so the bank has to survive from boot
// to boot inside the program.
TEST(PeisimBoot, BootsInARowAdvanceTheClockAndRotateTheHistory) {
  json Report = RunJson({"boot", "--boots", "3", "--json"});
  ASSERT_EQ(Report["boots"].size(), 3u);
  const json& Trace = Report["boots"][2]["cmos_trace"];
  EXPECT_EQ(Trace["count"], 2);
  // Boot 1 ran at 09:30, boot 2 at 09:31, boot 3 at 09:32 (advance_minutes 1):
  // each PEI-core entry moved the previous boot's last entry into the history.
  EXPECT_EQ(Trace["slots"][1]["time"]["minute"], 30);
  EXPECT_EQ(Trace["slots"][2]["time"]["minute"], 31);
  EXPECT_EQ(Trace["slots"][0]["time"]["minute"], 32);
  EXPECT_EQ(Report["boots"][1]["rtc"]["minute"], 31);
}

// One expected row per built-in scenario. Level is the value the boot tried to write to the PCD,
// which is not always the level it decided: pcd-ppi-absent decides 1 but has -1 here. In the table
// a published HOB implies a dispatched request, and a dispatched request implies an armed one.
struct ScenarioOutcome {
  const char* Name;
  int Level;  // -1: no PCD write happened
  // What the PCD holds at the end. It differs from Level when the write fails: pcd-write-fails
  // tries to write 0, but the PCD still holds 2.
  int PcdFinal;
  // True once the notification is registered. It can stay undispatched, as in seed-never-notified.
  bool Armed;
  bool Dispatched;
  bool Hob;
  // Each text has to equal a whole message, line ending included. Messages not listed are allowed.
  std::vector<std::string> Messages;  // texts that must be among the messages
};

// Built on the first call and kept until the program ends, so the returned reference and the Name
// pointers stay valid for every test that loops over it. The table drives two tests, so a new row
// is also run through the show-and-reload check.
const std::vector<ScenarioOutcome>& Outcomes() {
  static const std::vector<ScenarioOutcome> kOutcomes = {
      {"default", 1, 1, true, true, true, {}},
      {"fault-no-core-capabilities-msr", 1, 1, true, true, true, {"Brand Identity MSR is not supported.\r\n"}},
      {"level0-hii-absent", 0, 0, false, false, false, {}},
      {"level0-hii-read-error", 0, 0, false, false, false, {"Failed to get the variable\r\n"}},
      {"level0-hii-too-large", 0, 0, false, false, false, {"Failed to get the variable\r\n"}},
      {"level0-no-variable-ppi", 0, 0, false, false, false, {"Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\r\n"}},
      {"level0-option-off", 0, 0, false, false, false, {}},
      {"level1-msr-hex-letters",
       1,
       1,
       true,
       true,
       true,
       {"Core Capabilities MSR (0xCF) value = 0xABCDEFAB\r\n", "Brand Identity MSR (0xAE) value = 0xDEADBEEF\r\n"}},
      {"level1-no-brand-msr", 1, 1, true, true, true, {"Brand Identity MSR is not supported.\r\n"}},
      {"level2-info-absent", 2, 2, true, true, true, {}},
      {"level2-info-not-one", 2, 2, true, true, true, {}},
      {"level2-info-too-large", 2, 2, true, true, true, {}},
      {"level3-brand-refused",
       3,
       3,
       false,
       false,
       false,
       {"NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\r\n"}},
      {"notify-fails", 1, 1, false, false, false, {}},
      {"pcd-ppi-absent", -1, 0, false, false, false, {"Set Dynamics PcdNvmeRecoverySupported = 1\r\n"}},
      {"pcd-write-fails", 0, 2, true, true, true, {}},
      {"seed-heci-absent",
       1,
       1,
       true,
       true,
       false,
       {"HeciWrapperSendWithAck () - HECI Control could not be found!\r\n", "Seed request is failed. \r\n"}},
      {"seed-byte-loop-copy", 1, 1, true, true, true, {}},
      {"seed-hob-create-fails", 1, 1, true, true, false, {}},
      {"seed-hob-full", 1, 1, true, true, false, {}},
      {"seed-hob-none", 1, 1, true, true, false, {}},
      {"seed-in-registers", 1, 1, true, true, false, {"Seed request is failed. \r\n"}},
      {"seed-never-notified", 1, 1, true, false, false, {}},
      {"seed-non-zero-result", 1, 1, true, true, false, {"Seed request is failed. \r\n"}},
      {"seed-notify-before", 2, 2, true, true, true, {}},
      {"seed-other-command", 1, 1, true, true, false, {"Seed request is failed. \r\n"}},
      {"seed-other-group-bits", 1, 1, true, true, true, {}},
      {"seed-partial-then-error", 1, 1, true, true, false, {"Seed request is failed. \r\n"}},
      {"seed-response-flag-clear", 1, 1, true, true, false, {"Seed request is failed. \r\n"}},
      {"seed-send-error", 1, 1, true, true, false, {"Seed request is failed. \r\n"}},
      {"seed-short-response", 1, 1, true, true, true, {}},
      {"seed-warning", 1, 1, true, true, true, {}},
      {"trace-history-full", 1, 1, true, true, true, {}},
      {"trace-odd-entry-texts",
       1,
       1,
       true,
       true,
       true,
       {"NoGuidPei.ENTRY(no bracketed GUID anywhere in this entry text)\n"}},
  };
  return kOutcomes;
}

TEST(PeisimBoot, EveryBuiltinScenarioReachesItsLevelAndHobOutcome) {
  RunResult Listed = RunPeisim({"scenarios"});
  ASSERT_EQ(Listed.Status, 0);
  std::set<std::string> Names;
  std::istringstream Lines(Listed.Out);
  // The name ends at the first space. Without a space, find returns npos and the whole line is
  // taken.
  for (std::string Line; std::getline(Lines, Line);) Names.insert(Line.substr(0, Line.find(' ')));
  std::set<std::string> Covered;
  for (const auto& Case : Outcomes()) Covered.insert(Case.Name);
  // Set equality fails both ways: for a scenario without a row, and for a row whose scenario was
  // renamed or removed.
  EXPECT_EQ(Names, Covered) << "every built-in scenario needs a row here";

  for (const auto& Case : Outcomes()) {
    SCOPED_TRACE(Case.Name);
    // The name prefix alone decides which exit status is expected and whether the fault list may
    // be empty, so a new scenario that faults has to be named "fault-...".
    bool Faults = std::string(Case.Name).starts_with("fault-");
    json Report = RunJson({"boot", Case.Name, "--json"}, Faults ? 1 : 0);
    const json& Boot = Report["boots"][0];
    // The value written to the PCD: none when no write could be made.
    EXPECT_EQ(Boot["pcd_written"].is_null() ? json(nullptr) : Boot["pcd_written"]["value"],
              Case.Level < 0 ? json(nullptr) : json(Case.Level));
    EXPECT_EQ(Boot["pcd_final"], Case.PcdFinal);
    EXPECT_EQ(Boot["seed_request_armed"], Case.Armed);
    EXPECT_EQ(Boot["seed_request_dispatched"], Case.Dispatched);
    EXPECT_EQ(Boot["seed_hob_published"], Case.Hob);
    EXPECT_EQ(Boot["faults"].empty(), !Faults);
    std::vector<std::string> Texts = MessageTexts(Boot);
    for (const auto& Text : Case.Messages) EXPECT_THAT(Texts, ::testing::Contains(Text));
    const std::string Skip = "NVMe Recovery Function is not supported, skip csme seed request.\r\n";
    // The entry skips the seed request exactly when the PCD does not read back 1 or 2.
    EXPECT_EQ(std::count(Texts.begin(), Texts.end(), Skip), (Case.PcdFinal == 1 || Case.PcdFinal == 2) ? 0 : 1);
    // Only the prefix is matched, since the level after it varies. The line is printed once in
    // every scenario, even where the PCD write fails or cannot be made.
    size_t SetLines = 0;
    for (const auto& Text : Texts) SetLines += Text.starts_with("Set Dynamics PcdNvmeRecoverySupported = ") ? 1 : 0;
    EXPECT_EQ(SetLines, 1u);
  }
}

// The fault does not end the boot: the scenario's row in Outcomes() still expects level 1 and a
// seed HOB. Only the exit status and the fault list tell it from a good run.
TEST(PeisimBoot, AMissingMsrIsAPlatformFaultWithExitStatusOne) {
  RunResult Result = RunPeisim({"boot", "fault-no-core-capabilities-msr"});
  EXPECT_EQ(Result.Status, 1);
  EXPECT_THAT(Result.Out, HasSubstr("0xCF absent: #GP"));
  // [^\n]* holds the match to one line, so the register has to be named in the msr-gp entry
  // itself.
  EXPECT_THAT(Result.Out, ::testing::ContainsRegex("platform faults\n    msr-gp: [^\n]*0xCF"));
}

// With all three history slots in use the oldest entry, 03-11, is dropped, the other two move down
// one slot, and the old slot 0 becomes slot 3. The count stays at 3 instead of growing past the
// last slot.
TEST(PeisimBoot, FullHistoryShiftsDownAndKeepsItsCount) {
  json Report = RunJson({"boot", "trace-history-full", "--json"});
  const json& Trace = Report["boots"][0]["cmos_trace"];
  EXPECT_EQ(Trace["count"], 3);
  // Before: slot 0 03-14, slots 1-3 03-11, 03-12, 03-13 (see the scenario).
  EXPECT_EQ(Trace["slots"][1]["time"]["day"], 12);
  EXPECT_EQ(Trace["slots"][2]["time"]["day"], 13);
  EXPECT_EQ(Trace["slots"][3]["time"]["day"], 14);
  EXPECT_EQ(Trace["slots"][3]["time"]["hour"], 8);
  EXPECT_EQ(Trace["slots"][0]["time"]["day"], 15);
}

// Checks that the printed scenario loses nothing the boot depends on: saved to a file and run
// again, it has to give the same boots, down to every port access.
TEST(PeisimBoot, ShownScenarioRunsAsTheBuiltinDoes) {
  ScratchDir Dir;
  for (const auto& Case : Outcomes()) {
    SCOPED_TRACE(Case.Name);
    RunResult Shown = RunPeisim({"scenario", "show", Case.Name});
    ASSERT_EQ(Shown.Status, 0);
    std::string File = (Dir / (std::string(Case.Name) + ".toml")).string();
    WriteBytes(File, Shown.Out);
    int Status = std::string(Case.Name).starts_with("fault-") ? 1 : 0;
    json FromFile = RunJson({"boot", File, "--json"}, Status);
    json Builtin = RunJson({"boot", Case.Name, "--json"}, Status);
    // Only the boots are compared. The scenario part differs by design, as its origin is the file
    // path in one report and the built-in in the other.
    EXPECT_EQ(FromFile["boots"], Builtin["boots"]);
    EXPECT_EQ(FromFile["scenario"]["origin"], File);
  }
}

// The commented example of docs/scenarios.md runs as written, given the files
// it names; its clock crosses midnight over three boots.
TEST(PeisimBoot, DocumentedExampleRuns) {
  std::string Doc = ReadText(std::filesystem::path(PEISIM_SOURCE_DIR) / "docs" / "scenarios.md");
  // Takes the first toml block of the document, so the full example has to stay ahead of any
  // shorter snippet.
  size_t Start = Doc.find("```toml\n");
  ASSERT_NE(Start, std::string::npos);
  // Steps over the fence itself: three backticks, "toml" and the newline are 8 characters.
  Start += 8;
  size_t End = Doc.find("```", Start);
  ScratchDir Dir;
  WriteBytes(Dir / "example.toml", Doc.substr(Start, End - Start));
  std::filesystem::create_directory(Dir / "efivars");
  // An efivarfs file starts with 4 bytes of little-endian attributes, followed by the data. The 7
  // in byte 0 is therefore the 0x7 checked below, and offset 4 + 2 is byte 2 of the 24-byte
  // variable.
  std::string Hii(4 + 24, '\0');
  Hii[0] = 7;
  Hii[4 + 2] = 1;  // recovery option 1
  WriteBytes(Dir / "efivars" / "NvmeRecoverHii-54138729-f65c-489d-af32-a93bb6d0d79c", Hii);
  WriteBytes(Dir / "bank-from-board.bin", std::string(256, '\0'));

  // The last argument lets the bare name example.toml, and the files prepared beside it, be found
  // in the scratch folder.
  json Report = RunJson({"boot", "example.toml", "--boots", "3", "--json"}, 0, Dir.Path());
  const json& Last = Report["boots"][2];
  EXPECT_EQ(Last["level_decided"], 2);
  EXPECT_EQ(Last["seed_hob_published"], false);
  EXPECT_THAT(MessageTexts(Last), ::testing::Contains("Seed request is failed. \r\n"));
  EXPECT_EQ(Report["scenario"]["variables"][0]["attributes"], "0x7");
  // The whole date is compared, so the day has to move on together with the hour when the clock
  // passes midnight.
  EXPECT_EQ(Last["rtc"], json({{"year", 2024}, {"month", 11}, {"day", 3}, {"hour", 0}, {"minute", 0}, {"second", 0}}));
}

// A scenario file of its own: variables from an efivarfs folder, a module with
// its own message (a lower-case PEI-core marker), raw clock registers and CMOS
// bytes set by index.
TEST(PeisimBoot, ScenarioFileFeaturesReachTheBoot) {
  ScratchDir Dir;
  std::filesystem::create_directory(Dir / "vars");
  std::string Hii(4 + 24, '\0');
  Hii[0] = 0x03;
  Hii[4 + 2] = 1;
  std::string Info(4 + 16, '\0');
  Info[0] = 0x07;
  // Byte 8 of the 16-byte data is set to 1, and the boot is expected to decide level 1. The rows
  // level2-info-absent and level2-info-not-one in Outcomes() expect 2.
  Info[4 + 8] = 1;
  WriteBytes(Dir / "vars" / "NvmeRecoverHii-54138729-f65c-489d-af32-a93bb6d0d79c", Hii);
  WriteBytes(Dir / "vars" / "NvmeRecoveryInfoVar-fceb593a-b559-4632-a424-7f88f0cfd4fd", Info);
  // 0xCF appears twice with different meanings: a register number under [msr] and a byte index
  // under [cmos.bytes], where it is slot 0's extra byte. Setting 0x98 to 1 marks the history as
  // initialised, and 0x99 says that one history slot is in use, so the next free one is slot 2.
  WriteBytes(Dir / "own.toml",
             "efivarfs = \"vars\"\n"
             "[msr]\n0xCF = 0\n"
             "[rtc]\ndate = 2024-06-01\ntime = 12:34:00\n"
             "[rtc.registers]\n0x08 = 0xFF  # not BCD: decodes to 165\n"
             "[cmos.bytes]\n0x98 = 1\n0x99 = 1\n0xCF = 0x5A\n"
             "[[module]]\nname = \"Core\"\nmessage = \"PeiCore.Entry([7408D748-FC8C-4EE6-9288-C4BEC092A410])\"\n");
  json Report = RunJson({"boot", "own.toml", "--json"}, 0, Dir.Path());
  const json& Boot = Report["boots"][0];
  // The file sets no name, so the report takes it from own.toml.
  EXPECT_EQ(Report["scenario"]["name"], "own");
  EXPECT_EQ(Report["scenario"]["variables"][0]["attributes"], "0x3");
  EXPECT_EQ(Boot["level_decided"], 1);
  EXPECT_EQ(Boot["messages"][0]["text"], "PeiCore.Entry([7408D748-FC8C-4EE6-9288-C4BEC092A410])");
  EXPECT_EQ(Boot["msr_reads"].size(), 1u);  // bit 11 clear: 0xAE is not read
  const json& Trace = Boot["cmos_trace"];
  EXPECT_EQ(Trace["count"], 2);                 // the marker rotated slot 0 into slot 2
  EXPECT_EQ(Trace["slots"][2]["extra"], 0x5A);  // the extra byte travels with its slot
  EXPECT_EQ(Trace["slots"][0]["guid_bytes"], "7408D748");
  // The bytes of the GUID in the marker add up to 0x8F9, and the low byte is kept.
  EXPECT_EQ(Trace["slots"][0]["checksum"], 0xF9);
  // "stored" shows what the raw register decodes to, even when it is no real month: 0xFF gives 15
  // * 10 + 15 = 165.
  EXPECT_EQ(Trace["slots"][0]["stored"]["month"], 165);
  EXPECT_EQ(Trace["slots"][0]["time"]["day"], 1);
  EXPECT_EQ(Trace["slots"][0]["time"]["hour"], 12);
  EXPECT_EQ(Trace["slots"][0]["time"]["minute"], 34);
}

// The engine cuts a message at 254 bytes, also inside a UTF-8 sequence; the
// JSON report shows U+FFFD for the stray byte instead of failing.
TEST(PeisimBoot, JsonReportOfAMessageCutInsideAUtf8Sequence) {
  // The 253 letters and the byte 0xC3 fill the 254 bytes exactly, so 0xA9 is cut off and a lone
  // lead byte is left. nlohmann's dump throws on such a string unless told to replace it. In the
  // literal, the text after \xA9 must not begin with a hex digit, which would be read as part of
  // the escape.
  ScratchDir Dir;
  WriteBytes(Dir / "cut.toml", "[msr]\n0xCF = 0\n[[module]]\nname = \"Wide\"\nmessage = \"" + std::string(253, 'A') +
                                   "\xC3\xA9 and more\"\n");
  json Report = RunJson({"boot", "cut.toml", "--json"}, 0, Dir.Path());
  EXPECT_EQ(Report["boots"][0]["messages"][0]["text"], std::string(253, 'A') + "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace peisim_test

namespace peisim_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The level decided, the PCD written and the PCD read back are three facts:
// they differ when the write fails or cannot be made.
TEST(PeisimBoot, LevelDecidedPcdWrittenAndReadBackApart) {
  // The json members can hold null, which keeps "not written" and "not read back" apart from a
  // value of 0.
  struct Case {
    const char* Name;
    json Decided, Written, ReadBack, Final;
    const char* Outcome;
  };
  const Case Cases[] = {
      {"default",
       1,
       {{"value", 1}, {"status", "EFI_SUCCESS"}},
       1,
       1,
       "level 1 decided, PCD written 1, read back 1, PCD holds 1"},
      {"pcd-write-fails",
       0,
       {{"value", 0}, {"status", "EFI_DEVICE_ERROR"}},
       2,
       2,
       "level 0 decided, PCD write of 0 failed (EFI_DEVICE_ERROR), read back 2, PCD holds 2"},
      {"pcd-ppi-absent", 1, nullptr, nullptr, 0, "level 1 decided, PCD not written, not read back, PCD holds 0"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Boot is a copy here, not a reference as in the other tests: the report has no name of its
    // own, so a reference into it could outlive it.
    const json Boot = RunJson({"boot", C.Name, "--json"})["boots"][0];
    EXPECT_EQ(Boot["level_decided"], C.Decided);
    EXPECT_EQ(Boot["pcd_written"], C.Written);
    EXPECT_EQ(Boot["pcd_read_back"], C.ReadBack);
    EXPECT_EQ(Boot["pcd_final"], C.Final);
    // Runs the scenario a second time for the text form, so the summary line is held to the same
    // facts as the JSON fields.
    EXPECT_THAT(RunPeisim({"boot", C.Name}).Out, HasSubstr(C.Outcome));
  }
}

}  // namespace
}  // namespace peisim_test
