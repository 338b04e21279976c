// Bad input: every case gives exit status 2, one line on standard error that
// names the file, line and key (or the argument), and writes nothing: no report
// and no CMOS file.
#include <gmock/gmock.h>
#include <unistd.h>

#include <optional>

#include "peisim_process.h"
#include "peisim_run.h"

namespace peisim_test {
namespace {

using ::testing::HasSubstr;

// The misspelt-key, hex and oversize cases built by Variable() need a well-formed GUID, so that
// the key under test is what gets refused. The malformed GUID case spells out its own text, one
// digit short.
constexpr const char* kGuid = "54138729-F65C-489D-AF32-A93BB6D0D79C";

std::string Variable(const std::string& Extra) {
  return std::string("[[variable]]\nname = \"NvmeRecoverHii\"\nguid = \"") + kGuid + "\"\n" + Extra;
}

struct BadScenario {
  const char* What;
  std::string Toml;
  std::string Message;  // expected in the error line, after "bad.toml:"
};

TEST(PeisimBadInput, ScenarioFilesAreRefusedWithFileLineAndKey) {
  // Many messages stop before the end of the real line, because they are matched as substrings.
  // Month 13 fails as malformed TOML, while 1800-01-01 is a valid TOML date and reaches the year
  // check. A missing key has no line of its own, so the table's header line is expected. The
  // oversize variable has 2 * 65537 hex digits, that is 65537 bytes, one more than 64 KiB.
  const std::vector<BadScenario> Cases = {
      {"malformed TOML", "name = \"x\"\n[csme\n", "2: malformed TOML"},
      {"misspelt key", "[csme]\nbehavior = \"normal\"\n", "2: unknown key 'csme.behavior'"},
      {"misspelt top-level key", "nmae = \"x\"\n", "1: unknown key 'nmae'"},
      {"misspelt variable key", Variable("dta = \"00\"\n"), "4: unknown key 'variable[0].dta'"},
      {"misspelt section", "[hobs]\nmemory_size = 64\n", "1: unknown key 'hobs'"},
      {"malformed hex", Variable("data = \"00 0g\"\n"), "4: key 'variable[0].data': malformed hex bytes"},
      {"odd hex digits", Variable("data = \"001\"\n"), "4: key 'variable[0].data': malformed hex bytes"},
      {"malformed GUID", "[[variable]]\nname = \"A\"\nguid = \"54138729-F65C-489D-AF32-A93BB6D0D79\"\n",
       "3: key 'variable[0].guid': malformed GUID"},
      {"malformed date", "[rtc]\ndate = 2024-13-01\n", "2: malformed TOML"},
      {"date as a string", "[rtc]\ndate = \"2024-03-01\"\n", "2: key 'rtc.date': expected a TOML date"},
      {"year out of range", "[rtc]\ndate = 1800-01-01\n", "2: key 'rtc.date': year 1800 is out of range"},
      {"malformed number", "[msr]\n0xCF = \"0x12z\"\n", "2: key 'msr.0xCF': malformed number"},
      {"malformed MSR index", "[msr]\n0xZZ = 1\n", "2: key 'msr.0xZZ': not an MSR number"},
      {"negative MSR value", "[msr]\n0xCF = -1\n", "2: key 'msr.0xCF': -1 is negative"},
      {"PCD out of range", "[pcd]\ninitial = 256\n", "2: key 'pcd.initial': 256 is out of range 0..255"},
      {"clock step out of range", "[rtc]\nadvance_minutes = 5000\n",
       "2: key 'rtc.advance_minutes': 5000 is out of range"},
      {"CMOS index out of range", "[cmos.bytes]\n0x100 = 1\n", "2: key 'cmos.bytes.0x100': not a CMOS index"},
      {"CMOS run past the bank", "[cmos.bytes]\n0xFE = \"01 02 03\"\n", "2: key 'cmos.bytes.0xFE': 3 bytes from 0xFE"},
      {"HOB memory out of range", "[hob]\nmemory_size = 8\n", "2: key 'hob.memory_size': 8 is out of range"},
      {"unknown choice", "[ppis]\nheci_control = \"later\"\n", "2: key 'ppis.heci_control': \"later\" is not one of"},
      {"unknown behaviour", "[csme]\nbehaviour = \"slow\"\n", "2: key 'csme.behaviour': \"slow\" is not one of"},
      {"unknown status", "[pcd]\nset_status = \"EFI_OOPS\"\n", "2: key 'pcd.set_status': unknown status"},
      {"seed of the wrong length", "[csme]\nseed = \"00 01\"\n",
       "2: key 'csme.seed': 2 bytes; the seed material is 74"},
      {"wrong type", "[pcd]\ninitial = \"one\"\n", "2: key 'pcd.initial': expected an integer"},
      {"variable over 64 KiB", Variable("data = \"" + std::string(2 * 65537, '0') + "\"\n"),
       "4: key 'variable[0].data': variable of 65537 bytes is over the limit of 64 KiB"},
      {"variable without a GUID", "[[variable]]\nname = \"A\"\n", "1: table 'variable[0]': needs 'guid'"},
      {"variable defined twice", Variable("") + Variable(""), "4: variable NvmeRecoverHii-54138729"},
      {"module without a name", "[[module]]\nguid = \"8592D347-FE37-4897-88CA-E9C9CBBF4888\"\n",
       "1: table 'module[0]': needs a 'name'"},
  };
  // One folder serves all cases: bad.toml is overwritten each time, and new.bin must still be
  // absent after every run. A run that did create it would make the later cases fail as well.
  ScratchDir Dir;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    WriteBytes(Dir / "bad.toml", Case.Toml);
    // The CMOS file is named but does not exist beforehand, so its absence afterwards shows that
    // the refusal came before any save.
    RunResult Result = RunPeisim({"boot", "bad.toml", "--cmos", "new.bin"}, Dir.Path());
    EXPECT_EQ(Result.Status, 2);
    EXPECT_EQ(Result.Out, "");
    EXPECT_EQ(CountLines(Result.Err), 1u) << Result.Err;
    // The message starts with the line number, so the text searched for reads, for example,
    // "bad.toml:2: malformed TOML".
    EXPECT_THAT(Result.Err, HasSubstr("bad.toml:" + Case.Message));
    EXPECT_FALSE(std::filesystem::exists(Dir / "new.bin"));
  }
}

TEST(PeisimBadInput, FilesNamedByAScenarioAreChecked) {
  ScratchDir Dir;
  std::filesystem::create_directory(Dir / "vars");
  // An efivarfs file name is the variable name, a dash and the GUID in lower case. This is the
  // same GUID as kGuid, which is in upper case.
  std::string Hii = std::string("NvmeRecoverHii-") + "54138729-f65c-489d-af32-a93bb6d0d79c";
  // Used twice: as a file where a directory is expected, and as a CMOS bank of 100 bytes instead
  // of 256.
  WriteBytes(Dir / "short.bin", std::string(100, '\0'));
  std::filesystem::create_directory(Dir / "badvars");
  WriteBytes(Dir / "badvars" / "notes.txt", "x");
  std::filesystem::create_directory(Dir / "bigvars");
  // An efivarfs file begins with 4 bytes of attributes. The data after them is 65537 bytes, one
  // over the limit, and the expected message counts the data alone.
  WriteBytes(Dir / "bigvars" / Hii, std::string(4 + 65537, '\0'));
  // Two bytes cannot hold the 4-byte attributes, so this file is refused although its name is well
  // formed.
  WriteBytes(Dir / "vars" / Hii, std::string(2, '\0'));

  struct Case {
    const char* What;
    std::string Toml;
    std::string Message;
  };
  // Message is searched for as it stands, so cases that check the position carry the "bad.toml:"
  // prefix themselves. The memory limits are inclusive: 16777217 is the first value above the
  // ceiling.
  const std::vector<Case> Cases = {
      {"efivarfs folder missing", "efivarfs = \"nowhere\"\n", "bad.toml:1: key 'efivarfs': "},
      {"efivarfs is a file", "efivarfs = \"short.bin\"\n", "not a readable directory"},
      {"efivarfs file with a foreign name", "efivarfs = \"badvars\"\n", "notes.txt: not an efivarfs file name"},
      {"efivarfs file over 64 KiB", "efivarfs = \"bigvars\"\n", "variable of 65537 bytes is over the limit of 64 KiB"},
      {"efivarfs file without attributes", "[[variable]]\nfile = \"vars/" + Hii + "\"\n",
       "bad.toml:2: key 'variable[0].file': "},
      {"file beside name", "[[variable]]\nfile = \"vars/" + Hii + "\"\nname = \"A\"\n",
       "bad.toml:3: key 'variable[0].name': not allowed with 'file'"},
      {"CMOS bank of the wrong size", "[cmos]\nfile = \"short.bin\"\n",
       "bad.toml:2: key 'cmos.file': short.bin holds 100 bytes; a CMOS bank file holds 256"},
      {"CMOS bank missing", "[cmos]\nfile = \"none.bin\"\n", "cannot read: no such file"},
      {"HOB memory below its floor", "[hob]\nmemory_size = 3\n",
       "bad.toml:2: key 'hob.memory_size': 3 is out of range 64..16777216"},
      {"HOB memory above its ceiling", "[hob]\nmemory_size = 16777217\n", "is out of range 64..16777216"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    WriteBytes(Dir / "bad.toml", C.Toml);
    RunResult Result = RunPeisim({"boot", "bad.toml"}, Dir.Path());
    EXPECT_EQ(Result.Status, 2);
    EXPECT_EQ(Result.Out, "");
    EXPECT_EQ(CountLines(Result.Err), 1u) << Result.Err;
    EXPECT_THAT(Result.Err, HasSubstr(C.Message));
  }
}

// Message is looked for anywhere in the error line, with no file name put in front, since many of
// these errors concern an argument and not a file.
struct BadCommand {
  const char* What;
  std::vector<std::string> Arguments;
  std::string Message;
};

TEST(PeisimBadInput, ArgumentsAndDumpsAreRefusedByName) {
  ScratchDir Dir;
  WriteBytes(Dir / "short.bin", std::string(100, '\0'));
  // A dump of 256 bytes, the size of a full bank, so that the two --guids cases fail on the GUID
  // list and not on the dump.
  WriteBytes(Dir / "bank.bin", std::string(256, '\x11'));
  WriteBytes(Dir / "badhex.txt", "00 01 02\n03 zz 05\n");
  WriteBytes(Dir / "gap.txt", "0080: 00 01 02 03\n0090: 04 05\n");
  // The first line is valid, so the expected line number 2 shows that lines are counted and not
  // just the first one checked.
  WriteBytes(Dir / "badguids.txt", "8592D347-FE37-4897-88CA-E9C9CBBF4888 PEICORE\n8592D347-FE37 Short\n");
  WriteBytes(Dir / "noname.txt", "8592D347-FE37-4897-88CA-E9C9CBBF4888\n");
  std::filesystem::create_directory(Dir / "folder");

  // Format arguments are numbered from 1 after the format string, so in "%d%g" the bad GUID is
  // argument 2. 18446744073709551616 is 2^64, one more than 64 bits can hold. The ustr literal is
  // split before "b" because a C++ hex escape would otherwise take the b as another digit.
  const std::vector<BadCommand> Cases = {
      {"unknown scenario", {"boot", "no-such-scenario"}, "scenario \"no-such-scenario\": no built-in scenario"},
      {"scenario is a folder", {"boot", "./folder"}, "./folder: cannot read: is a directory"},
      {"boots zero", {"boot", "--boots", "0"}, "argument --boots \"0\""},
      {"boots not a number", {"boot", "--boots", "x3"}, "argument --boots \"x3\""},
      {"CMOS file of the wrong size", {"boot", "--cmos", "short.bin"}, "--cmos short.bin: 100 bytes"},
      {"CMOS file is a folder", {"boot", "--cmos", "folder"}, "--cmos folder: is a directory, not a regular file"},
      {"CMOS file in a missing folder", {"boot", "--cmos", "none/bank.bin"}, "folder none does not exist"},
      {"unknown option", {"boot", "--bogus"}, "--bogus"},
      {"show unknown", {"scenario", "show", "nope"}, "scenario \"nope\": no built-in scenario"},
      {"dump of the wrong size",
       {"trace", "decode", "short.bin"},
       "short.bin: 100 bytes that are neither binary nor hex text"},
      {"dump with a bad byte", {"trace", "decode", "badhex.txt"}, "badhex.txt:2: malformed hex byte \"zz\""},
      {"dump with an offset gap", {"trace", "decode", "gap.txt"}, "gap.txt:2: offset 0x90 does not follow"},
      {"dump missing", {"trace", "decode", "none.bin"}, "none.bin: cannot read: no such file"},
      {"dump is a folder", {"trace", "decode", "folder"}, "folder: cannot read: is a directory"},
      {"GUID list with a bad GUID",
       {"trace", "decode", "bank.bin", "--guids", "badguids.txt"},
       "badguids.txt:2: malformed GUID"},
      {"GUID list without a name",
       {"trace", "decode", "bank.bin", "--guids", "noname.txt"},
       "noname.txt:1: GUID without a name"},
      {"format int", {"format", "%d", "int:zz"}, "argument 1 \"int:zz\": malformed"},
      {"format int too large", {"format", "%d", "int:18446744073709551616"}, "argument 1"},
      {"format GUID", {"format", "%d%g", "int:1", "guid:1234"}, "argument 2 \"guid:1234\": malformed GUID"},
      {"format time",
       {"format", "%t", "time:2023-13-01T00:00"},
       "argument 1 \"time:2023-13-01T00:00\": malformed time"},
      {"format type", {"format", "%d", "float:1.5"}, "argument 1 \"float:1.5\": unknown type"},
      {"format status", {"format", "%r", "status:EFI_OOPS"}, "argument 1 \"status:EFI_OOPS\": unknown status"},
      {"format escape", {"format", "a\\q"}, "format: unknown escape"},
      {"format size", {"format", "--size", "2000000", "x"}, "argument --size: 2000000 is out of range"},
      {"format size text", {"format", "--size", "big", "x"}, "argument --size \"big\""},
      {"ustr that is no UTF-8",
       {"format", "%s",
        "ustr:a\xFF\xFE"
        "b"},
       "argument 1 \"ustr:a\\xFF\\xFEb\": not UCS-2 text"},
      {"more arguments than the engine takes",
       [] {
         // Built by a lambda called on the spot, as 10000 words cannot sensibly be listed. The
         // count in the message leaves out the command and the format string.
         std::vector<std::string> Words = {"format", "%d"};
         for (int I = 0; I < 10000; ++I) Words.push_back("int:1");
         return Words;
       }(),
       "10000 arguments given; the engine takes at most 64"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    RunResult Result = RunPeisim(C.Arguments, Dir.Path());
    EXPECT_EQ(Result.Status, 2);
    EXPECT_EQ(Result.Out, "");
    EXPECT_EQ(CountLines(Result.Err), 1u) << Result.Err;
    EXPECT_THAT(Result.Err, HasSubstr(C.Message));
  }
}

TEST(PeisimBadInput, AnUnreadableFileIsNamed) {
  ScratchDir Dir;
  WriteBytes(Dir / "locked.toml", "name = \"x\"\n");
  std::filesystem::permissions(Dir / "locked.toml", std::filesystem::perms::none);
  // Root reads files whatever their mode: root runs it as nobody, so that
  // the refusal is checked under every user.
  std::optional<AsNobody> Nobody;
  // For an ordinary user Nobody stays empty, and the run below uses no prefix and the normal
  // binary.
  if (::geteuid() == 0) {
    Nobody.emplace();
    // The other user must be able to pass through the scratch folder to reach the file. The add
    // option keeps the folder's existing permissions; without it they would be replaced by this
    // one bit.
    std::filesystem::permissions(Dir.Path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  }
  // Nobody is declared outside the if block so that it lives until the run has ended, as the
  // process is started with its prefix and binary.
  PeisimProcess Run({"boot", "locked.toml"}, Dir.Path(), Nobody ? Nobody->Prefix() : std::vector<std::string>{},
                    Nobody ? Nobody->Binary() : std::string(PEISIM_BINARY));
  ProcessResult Result = Run.Wait();
  EXPECT_EQ(Result.Status, 2) << Result.Err;
  EXPECT_THAT(Result.Err, HasSubstr("locked.toml: cannot read"));
}

TEST(PeisimBadInput, AKeptCmosFileIsLeftAsItWasOnBadInput) {
  ScratchDir Dir;
  // The bank has the right size and a trace with flag 1 at 0x98 and boot count 2 at 0x99, so a
  // boot that was saved by mistake would change it.
  std::string Bank(256, '\0');
  Bank[0x98] = 1;
  Bank[0x99] = 2;
  WriteBytes(Dir / "bank.bin", Bank);
  // 999 is above the PCD limit of 255, so the scenario is refused while the bank itself is valid.
  WriteBytes(Dir / "bad.toml", "[pcd]\ninitial = 999\n");
  RunResult Result = RunPeisim({"boot", "bad.toml", "--cmos", "bank.bin"}, Dir.Path());
  EXPECT_EQ(Result.Status, 2);
  // The whole bank is compared, not only the count, so a change to any byte is caught.
  EXPECT_EQ(ReadText(Dir / "bank.bin"), Bank);
  // ... and is updated by a good run.
  RunResult Good = RunPeisim({"boot", "--cmos", "bank.bin"}, Dir.Path());
  EXPECT_EQ(Good.Status, 0) << Good.Err;
  // The count goes from 2 to 3, which also shows that the refused run did not count as a boot.
  EXPECT_EQ(ReadText(Dir / "bank.bin")[0x99], 3);
}

}  // namespace
}  // namespace peisim_test
