// Scenario keys have one meaning: the same index under two spellings, a run
// over a byte that another key sets, a key that the chosen behaviour does not
// use and contradictory keys are refused with one line that names the places.
#include <gmock/gmock.h>

#include "peisim_run.h"

namespace peisim_test {
namespace {

struct KeyCase {
  const char* What;
  std::string Toml;
  std::string Message;  // expected in the error line
};

void ExpectScenariosRefused(const std::vector<KeyCase>& Cases) {
  ScratchDir Dir;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    WriteBytes(Dir / "bad.toml", Case.Toml);
    ExpectRefused(RunPeisim({"boot", "bad.toml"}, Dir.Path()), Case.Message);
  }
}

TEST(PeisimScenarioKeys, OneIndexUnderTwoSpellingsIsRefusedNamingBothPlaces) {
  const std::vector<KeyCase> Cases = {
      {"MSR zero-padded", "[msr]\n0xCF = 0x800\n0x00CF = 0\n",
       "bad.toml:3: key 'msr.0x00CF': MSR 0xCF is set already by key 'msr.0xCF' at bad.toml:2"},
      {"MSR lower case", "[msr]\n0xCF = 0x800\n0xcf = 0\n", "bad.toml:3: key 'msr.0xcf': MSR 0xCF is set already"},
      // toml++ orders keys by text; the later line is the one refused.
      {"MSR decimal first", "[msr]\n207 = 0\n0xCF = 0x800\n",
       "bad.toml:3: key 'msr.0xCF': MSR 0xCF is set already by key 'msr.207' at bad.toml:2"},
      {"CMOS byte decimal", "[cmos.bytes]\n0x98 = 1\n152 = 2\n",
       "bad.toml:3: key 'cmos.bytes.152': CMOS byte 0x98 is set already by key 'cmos.bytes.0x98' at bad.toml:2"},
      {"CMOS run over a byte", "[cmos.bytes]\n0xA0 = \"7E 2D AD D1\"\n0xA1 = 5\n",
       "bad.toml:3: key 'cmos.bytes.0xA1': CMOS byte 0xA1 is set already by key 'cmos.bytes.0xA0' at bad.toml:2"},
      {"CMOS byte under a later run", "[cmos.bytes]\n0xA3 = 5\n0xA0 = \"7E 2D AD D1\"\n",
       "bad.toml:3: key 'cmos.bytes.0xA0': CMOS byte 0xA3 is set already by key 'cmos.bytes.0xA3' at bad.toml:2"},
      {"RTC register", "[rtc.registers]\n8 = 1\n0x08 = 2\n",
       "bad.toml:3: key 'rtc.registers.0x08': register 0x08 is set already by key 'rtc.registers.8' at bad.toml:2"},
  };
  ExpectScenariosRefused(Cases);
}

TEST(PeisimScenarioKeys, UnusedContradictoryAndMistypedKeysAreRefused) {
  const std::vector<KeyCase> Cases = {
      {"status with normal", "[csme]\nstatus = \"EFI_TIMEOUT\"\n",
       "bad.toml:2: key 'csme.status': not used by behaviour \"normal\" (only by error-status, warning-status, "
       "partial-then-error)"},
      {"success for an error", "[csme]\nbehaviour = \"error-status\"\nstatus = \"EFI_SUCCESS\"\n",
       "bad.toml:3: key 'csme.status': must be an error status for behaviour \"error-status\""},
      {"error for a warning", "[csme]\nbehaviour = \"warning-status\"\nstatus = \"EFI_DEVICE_ERROR\"\n",
       "key 'csme.status': must be a warning status"},
      {"short count with normal", "[csme]\nbehaviour = \"normal\"\nshort_count = 5\n",
       "bad.toml:3: key 'csme.short_count': not used by behaviour \"normal\" (only by short-response)"},
      {"seed that no response carries", "[csme]\nbehaviour = \"error-status\"\nseed = \"00\"\n",
       "bad.toml:3: key 'csme.seed': not used by behaviour \"error-status\""},
      {"no HOB and a failing CreateHob", "[hob]\nno_hob = true\ncreate_status = \"EFI_DEVICE_ERROR\"\n",
       "bad.toml:2: key 'hob.no_hob': contradicts 'hob.create_status'"},
      {"PCD as a string", "[pcd]\ninitial = \"1\"\n", "bad.toml:2: key 'pcd.initial': expected an integer"},
      {"attributes as a string",
       "[[variable]]\nname = \"A\"\nguid = \"54138729-F65C-489D-AF32-A93BB6D0D79C\"\n"
       "attributes = \"7\"\n",
       "bad.toml:4: key 'variable[0].attributes': expected an integer"},
  };
  ExpectScenariosRefused(Cases);
}

// The keys each behaviour does use still work, and MSR values beyond the TOML
// integer range still come as strings.
TEST(PeisimScenarioKeys, KeysThatTheBehaviourUsesAreAccepted) {
  ScratchDir Dir;
  WriteBytes(Dir / "good.toml",
             "[msr]\n0xCF = \"0xFFFFFFFFFFFFFFFF\"\n0xAE = 0\n"
             "[csme]\nbehaviour = \"short-response\"\nshort_count = 7\n"
             "[cmos.bytes]\n0xA0 = \"7E 2D\"\n0xA2 = 1\n");
  RunResult Result = RunPeisim({"boot", "good.toml", "--json"}, Dir.Path());
  ASSERT_LE(Result.Status, 1) << Result.Err;
  nlohmann::json Report = nlohmann::json::parse(Result.Out);
  EXPECT_EQ(Report["scenario"]["csme"]["short_count"], 7);
  EXPECT_EQ(Report["scenario"]["cmos_bytes"]["0xA2"], 1);
  EXPECT_EQ(Report["scenario"]["msrs"][1]["value"], "0xFFFFFFFFFFFFFFFF");  // exact, as jq reads it
}

// Values and parser messages may hold control characters; every message stays
// one line, with them escaped.
TEST(PeisimScenarioKeys, ControlCharactersInMessagesAreEscaped) {
  const std::vector<KeyCase> Cases = {
      {"parser message", "name = t\n", "expected 'true', saw 't\\n'"},
      {"choice value", "[csme]\nbehaviour = \"x\\ny\"\n", "key 'csme.behaviour': \"x\\ny\" is not one of"},
      {"GUID value", "[[variable]]\nname = \"A\"\nguid = \"54138729-F65C-489D-AF32-A93BB6D0D79\\n\"\n",
       "malformed GUID \"54138729-F65C-489D-AF32-A93BB6D0D79\\n\""},
      {"other control", "[csme]\nbehaviour = \"\\u001b[31m\"\n", "\"\\x1B[31m\" is not one of"},
  };
  ExpectScenariosRefused(Cases);
  ExpectRefused(RunPeisim({"format", "%a", "str:a", "int:1\n2"}), "argument 2 \"int:1\\n2\"");
}

// Hex data separated by any blank, a vertical tab or form feed included, is
// read (such a blank once made the reader loop for ever, hence the time limit).
TEST(PeisimScenarioKeys, HexBytesSeparatedByAnyBlankAreRead) {
  ScratchDir Dir;
  WriteBytes(Dir / "blanks.toml",
             "[[variable]]\nname = \"A\"\nguid = \"54138729-F65C-489D-AF32-A93BB6D0D79C\"\n"
             "data = \"00\\u000B01\\u000C02\"\n");
  const std::string Command = "cd " + Quote(Dir.Path().string()) + " && timeout 20 " + Quote(PEISIM_BINARY) +
                              " boot blanks.toml --json >out.json 2>/dev/null";
  int Raw = std::system(Command.c_str());
  ASSERT_TRUE(WIFEXITED(Raw) && WEXITSTATUS(Raw) <= 1) << Raw;
  nlohmann::json Report = nlohmann::json::parse(ReadText(Dir / "out.json"));
  EXPECT_EQ(Report["scenario"]["variables"][0]["size"], 3);
}

}  // namespace
}  // namespace peisim_test
