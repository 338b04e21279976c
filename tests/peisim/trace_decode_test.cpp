// peisim trace decode: one known bank, written out in every accepted dump form,
// decodes to the same flag, count, slots, timestamps and module names.
#include <gmock/gmock.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "peisim_run.h"
#include "trace/trace_cmos.h"

namespace peisim_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

using Bank = std::array<uint8_t, 256>;

// Flag 1, count 2; slot 0: PEICORE (85 92 D3 47, sum 0xA3) on 07-04 09:30 with
// extra byte 0x5A; slot 1: the first bytes and sum (11 22 33 44, 0xF8) that two
// listed GUIDs share, on 12-31 23:59; slot 2: an unlisted GUID on 01-01 00:00;
// slot 3 is free; one scratch byte (0xC5) is not clear.
Bank KnownBank() {
  Bank B{};
  for (size_t I = 0; I < B.size(); ++I) B[I] = static_cast<uint8_t>(I * 7);  // noise outside the trace
  auto Put = [&](size_t At, std::initializer_list<uint8_t> Bytes) {
    for (uint8_t Byte : Bytes) B[At++] = Byte;
  };
  Put(0x90, {0, 0});
  Put(0x98, {1, 2});
  Put(0xA0, {0x85, 0x92, 0xD3, 0x47, 0xA3, 0x07, 0x22, 0x5E});
  Put(0xCF, {0x5A});
  Put(0xA8, {0x11, 0x22, 0x33, 0x44, 0xF8, 0x0C, 0xFD, 0xFB});
  Put(0xDF, {0x00});
  Put(0xEF, {0x00});
  Put(0xB0, {0xDE, 0xAD, 0xBE, 0xEF, 0x10, 0x01, 0x08, 0x00});
  for (size_t I = 0xC0; I <= 0xCE; ++I) B[I] = 0;
  B[0xC5] = 0x77;
  return B;
}

const char* kGuidList =
    "# known modules\n"
    "8592D347-FE37-4897-88CA-E9C9CBBF4888 PEICORE\n"
    "\n"
    "11223344-5566-7788-99AA-BBCCDDEEFF00 FirstTwin   # same first four bytes and sum\n"
    "11223344-6655-7788-99aa-bbccddeeff00 SecondTwin\n"
    "7E2DADD1-8563-4A84-A66F-3C6647985DBF PlatformInitPei\n";

std::string Bytes(const Bank& B, size_t From, size_t To) {
  return std::string(reinterpret_cast<const char*>(B.data()) + From, To - From);
}

std::string HexLines(const Bank& B, size_t From, size_t To, const char* OffsetFormat, size_t PerLine) {
  std::string Text;
  char Piece[32];
  for (size_t Row = From; Row < To; Row += PerLine) {
    if (OffsetFormat != nullptr) {
      std::snprintf(Piece, sizeof(Piece), OffsetFormat, static_cast<unsigned>(Row));
      Text += Piece;
    }
    for (size_t I = Row; I < std::min(To, Row + PerLine); ++I) {
      std::snprintf(Piece, sizeof(Piece), PerLine > 32 ? "%02x" : " %02X", B[I]);
      Text += Piece;
    }
    Text += "\n";
  }
  return Text;
}

// Output of a shell tool run on the bank file; empty when the tool is missing.
std::string ToolOutput(const std::string& Command, const std::filesystem::path& BankFile, const ScratchDir& Dir) {
  std::string Out = (Dir / "tool.out").string();
  std::string Line = Command + " " + Quote(BankFile.string()) + " >" + Quote(Out) + " 2>/dev/null";
  if (std::system(Line.c_str()) != 0) return {};
  return ReadText(Out);
}

void ExpectKnownTrace(const json& Trace, bool UpperOnly) {
  EXPECT_EQ(Trace["form"]["upper_only"], UpperOnly);
  EXPECT_EQ(Trace["flag"], 1);
  EXPECT_EQ(Trace["count"], 2);
  const json& S = Trace["slots"];
  EXPECT_EQ(S[0]["guid_bytes"], "8592D347");
  EXPECT_EQ(S[0]["checksum"], 0xA3);
  EXPECT_EQ(S[0]["extra"], 0x5A);
  EXPECT_EQ(S[0]["time"], json({{"month", 7}, {"day", 4}, {"hour", 9}, {"minute", 30}}));
  EXPECT_EQ(S[0]["modules"], json({"PEICORE"}));
  EXPECT_EQ(S[1]["state"], "history");
  EXPECT_EQ(S[1]["time"], json({{"month", 12}, {"day", 31}, {"hour", 23}, {"minute", 59}}));
  EXPECT_EQ(S[1]["modules"], json({"FirstTwin", "SecondTwin"}));
  EXPECT_EQ(S[1]["ambiguous"], true);
  EXPECT_EQ(S[2]["state"], "history");
  EXPECT_EQ(S[2]["guid_bytes"], "DEADBEEF");
  EXPECT_EQ(S[2]["time"], json({{"month", 1}, {"day", 1}, {"hour", 0}, {"minute", 0}}));
  EXPECT_TRUE(S[2]["modules"].empty());
  EXPECT_EQ(S[3]["state"], "free");
  EXPECT_EQ(Trace["scratch_clear"], false);
  EXPECT_EQ(Trace["scratch_nonzero"], json({{{"index", 0xC5}, {"value", 0x77}}}));
}

TEST(PeisimTraceDecode, EveryDumpFormDecodesTheSameTrace) {
  ScratchDir Dir;
  Bank B = KnownBank();
  std::filesystem::path BankFile = Dir / "bank.bin";
  WriteBytes(BankFile, Bytes(B, 0, 256));
  WriteBytes(Dir / "guids.txt", kGuidList);

  struct Form {
    std::string Name;
    std::string Content;
    bool UpperOnly;
  };
  std::vector<Form> Forms = {
      {"binary, 256 bytes", Bytes(B, 0, 256), false},
      {"binary, upper 128 bytes", Bytes(B, 0x80, 256), true},
      {"hex, 16 a line, no offsets", HexLines(B, 0, 256, nullptr, 16), false},
      {"hex, upper half on one line", HexLines(B, 0x80, 256, nullptr, 128), true},
      {"hex, upper half with 0x0080: offsets", HexLines(B, 0x80, 256, "0x%04X:", 16), true},
      {"hex, 8 a line with 00a0: offsets and a comment", "# taken on the board\n" + HexLines(B, 0, 256, "%04x:", 8),
       false},
      {"hex, upper half with bare 0080 offsets", HexLines(B, 0x80, 256, "%04x", 16), true},
      {"od -A x -t x1", ToolOutput("od -A x -t x1", BankFile, Dir), false},
      {"hexdump -C", ToolOutput("hexdump -C", BankFile, Dir), false},
      {"xxd -p", ToolOutput("xxd -p", BankFile, Dir), false},
  };
  for (const auto& F : Forms) {
    SCOPED_TRACE(F.Name);
    if (F.Content.empty()) {
      std::printf("skipped %s: tool not installed\n", F.Name.c_str());
      continue;
    }
    WriteBytes(Dir / "dump", F.Content);
    json Trace =
        RunJson({"trace", "decode", (Dir / "dump").string(), "--guids", (Dir / "guids.txt").string(), "--json"});
    ExpectKnownTrace(Trace, F.UpperOnly);
  }
}

// What hexdump, xxd and od print for the known bank, its upper half as a
// 128-byte file (offsets from 0) and a bank left by two boots (mostly zero,
// so the tools elide rows with '*'), kept as fixtures so that no tool is
// needed to run the test; where the tool is installed, its output today must
// still be the fixture.
struct ToolLayout {
  std::string Bank;  // "known", "known-upper" or "sparse"
  std::string Command;
};

std::string FixtureName(const ToolLayout& L) {
  std::string Name;
  for (char C : L.Command) {
    if (C == ' ') Name += '_';
    if (C != ' ' && C != '-') Name += C;
  }
  return L.Bank + "." + Name + ".txt";
}

const std::filesystem::path kDumpFixtures = std::filesystem::path(PEISIM_SOURCE_DIR) / "tests/peisim/dumps";

json WithoutSource(json Trace) {
  Trace.erase("form");
  Trace.erase("source");
  return Trace;
}

TEST(PeisimTraceDecode, ToolLayoutsDecodeExactly) {
  const std::vector<ToolLayout> Layouts = {
      {"known", "hexdump"},
      {"known", "hexdump -x"},
      {"known", "hexdump -C"},
      {"known", "xxd"},
      {"known", "xxd -a"},
      {"known", "od"},
      {"known", "od -x"},
      {"known", "od -t x1"},
      {"known", "od -A d -t x1"},
      {"known", "od -A x -t x1z"},
      {"known-upper", "hexdump"},
      {"known-upper", "hexdump -C"},
      {"known-upper", "xxd"},
      {"known-upper", "od"},
      {"known-upper", "od -A d -t x1"},
      {"sparse", "hexdump"},
      {"sparse", "hexdump -x"},
      {"sparse", "hexdump -C"},
      {"sparse", "xxd"},
      {"sparse", "xxd -a"},
      {"sparse", "od"},
      {"sparse", "od -x"},
      {"sparse", "od -t x1"},
      {"sparse", "od -A d -t x1"},
      {"sparse", "od -A x -t x1z"},
  };
  ScratchDir Dir;
  WriteBytes(Dir / "known.bin", Bytes(KnownBank(), 0, 256));
  WriteBytes(Dir / "known-upper.bin", Bytes(KnownBank(), 0x80, 256));
  std::filesystem::copy_file(kDumpFixtures / "sparse.bin", Dir / "sparse.bin");
  WriteBytes(Dir / "guids.txt", kGuidList);
  json Sparse =
      RunJson({"trace", "decode", (Dir / "sparse.bin").string(), "--guids", (Dir / "guids.txt").string(), "--json"});
  ASSERT_EQ(Sparse["count"], 1);

  for (const auto& L : Layouts) {
    SCOPED_TRACE(L.Bank + ": " + L.Command);
    std::filesystem::path Fixture = kDumpFixtures / FixtureName(L);
    ASSERT_TRUE(std::filesystem::exists(Fixture)) << Fixture;
    std::string Printed = ToolOutput(L.Command, Dir / (L.Bank + ".bin"), Dir);
    if (!Printed.empty()) {
      EXPECT_EQ(Printed, ReadText(Fixture)) << "the fixture is not what the tool prints";
    }
    json Trace = RunJson({"trace", "decode", Fixture.string(), "--guids", (Dir / "guids.txt").string(), "--json"});
    EXPECT_EQ(Trace["form"]["text"], true);
    if (L.Bank == "sparse") {
      EXPECT_EQ(WithoutSource(Trace), WithoutSource(Sparse));
    } else {
      ExpectKnownTrace(Trace, L.Bank == "known-upper");
    }
  }
}

// Files saved by editors that start text with a UTF-8 byte order mark.
TEST(PeisimTraceDecode, AByteOrderMarkBeforeTextIsSkipped) {
  ScratchDir Dir;
  const std::string Mark = "\xEF\xBB\xBF";
  WriteBytes(Dir / "dump.txt", Mark + ReadText(kDumpFixtures / "known.hexdump_C.txt"));
  WriteBytes(Dir / "guids.txt", Mark + kGuidList);
  json Trace = RunJson({"trace", "decode", "dump.txt", "--guids", "guids.txt", "--json"}, 0, Dir.Path());
  ExpectKnownTrace(Trace, false);
}

// Dumps that cannot be decoded exactly are refused by a line saying why, and
// no message carries a raw byte of the file.
TEST(PeisimTraceDecode, UndecodableDumpsAndListsAreRefusedByWhatTheyHold) {
  ScratchDir Dir;
  WriteBytes(Dir / "bank.bin", Bytes(KnownBank(), 0, 256));
  WriteBytes(Dir / "binary771", Bytes(KnownBank(), 0, 256) + Bytes(KnownBank(), 0, 256) + Bytes(KnownBank(), 0, 256) +
                                    std::string(3, '\0'));
  WriteBytes(Dir / "dwords.txt", "0000000 00000000 11111111 22222222 33333333\n");
  WriteBytes(Dir / "mixed.txt", "0000000 0201 0403 0605 0807\n0000010 01 02 03 04\n");
  WriteBytes(Dir / "odd-words.txt", "0000000 0201 0003\n0000003\n");  // hexdump of 3 bytes: the last word padded
  WriteBytes(Dir / "elided.txt", " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n*\n");
  WriteBytes(Dir / "nul-guids.txt", std::string("8592D347-FE37-4897-88CA-E9C9CBBF4888 PEI\0CORE\n", 46));
  WriteBytes(Dir / "odd-guids.txt", "8592D347-FE37-4897-88CA-\xFF\xFE CORE\n");
  struct Refusal {
    std::vector<std::string> Arguments;
    std::string Message;
  };
  const std::vector<Refusal> Cases = {
      {{"binary771"}, "binary771: 771 bytes that are neither binary nor hex text"},
      {{"dwords.txt"}, "dwords.txt:1: groups of 8 digits after an offset (\"00000000\") are no dump layout"},
      {{"dwords.txt"}, "give bytes: hexdump -C FILE"},
      {{"mixed.txt"}, "mixed.txt:2: \"01\" is not one of the 16-bit hex words (as from hexdump or od -x) of line 1"},
      {{"elided.txt"}, "elided.txt:2: '*' stands for repeated rows"},
      {{"odd-words.txt"}, "odd-words.txt: 3 bytes; a CMOS dump holds 256 bytes"},
      {{"bank.bin", "--guids", "nul-guids.txt"}, "nul-guids.txt: 46 bytes that are no text (byte 0x00 at offset 40)"},
      {{"bank.bin", "--guids", "odd-guids.txt"},
       "odd-guids.txt:1: malformed GUID \"8592D347-FE37-4897-88CA-\\xFF\\xFE\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    std::vector<std::string> Arguments = {"trace", "decode"};
    Arguments.insert(Arguments.end(), C.Arguments.begin(), C.Arguments.end());
    RunResult Result = RunPeisim(Arguments, Dir.Path());
    EXPECT_EQ(Result.Status, 2);
    EXPECT_EQ(Result.Out, "");
    EXPECT_THAT(Result.Err, HasSubstr(C.Message));
    ASSERT_FALSE(Result.Err.empty());
    for (size_t I = 0; I + 1 < Result.Err.size(); ++I) {
      auto U = static_cast<unsigned char>(Result.Err[I]);
      EXPECT_TRUE(U >= 0x20 && U < 0x7F) << "raw byte " << int(U) << " at " << I << " of the message";
    }
    EXPECT_EQ(Result.Err.back(), '\n');
  }
}

// A binary bank may hold only bytes that look like text: of a binary bank's
// size, it is text only when it parses as a dump in full. xxd -e's words and
// xxd -g 4's bytes look alike, so such lines are refused, not guessed.
TEST(PeisimTraceDecode, ABankThatLooksLikeTextIsBinaryUnlessItParsesInFull) {
  ScratchDir Dir;
  std::string Prose = "This is a note about the board, not a dump of its bank. ";
  while (Prose.size() < 256) Prose += "More words. ";
  struct Case {
    const char* What;
    std::string Content;
    bool UpperOnly;
  };
  const std::vector<Case> Cases = {
      {"256 '0' bytes", std::string(256, '0'), false},
      {"256 hex digits", std::string(128, 'a') + std::string(128, '7'), false},
      {"128 '0' bytes, as capture writes an upper bank", std::string(128, '0'), true},
      {"128 bytes of text with blanks", Prose.substr(0, 128), true},
      {"256 bytes of prose", Prose.substr(0, 256), false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    WriteBytes(Dir / "bank.bin", C.Content);
    json Out = RunJson({"trace", "decode", (Dir / "bank.bin").string(), "--json"});
    EXPECT_EQ(Out["form"]["text"], false);
    EXPECT_EQ(Out["form"]["upper_only"], C.UpperOnly);
    // The trace flag at 0x98 is the file's own byte there.
    EXPECT_EQ(Out["flag"], static_cast<unsigned char>(C.Content[C.UpperOnly ? 0x18 : 0x98]));
  }
  // A real text dump of 256 bytes is still text.
  WriteBytes(Dir / "dump.txt", HexLines(KnownBank(), 0, 256, nullptr, 16));
  EXPECT_EQ(RunJson({"trace", "decode", (Dir / "dump.txt").string(), "--json"})["form"]["text"], true);

  WriteBytes(Dir / "xxd-e.txt", "00000000: 03020100 07060504 0b0a0908 0f0e0d0c  ................\n");
  RunResult Words = RunPeisim({"trace", "decode", "xxd-e.txt"}, Dir.Path());
  ExpectRefused(Words, "xxd-e.txt:1: groups of 8 digits (\"03020100\") may be little-endian words (xxd -e)");
  WriteBytes(Dir / "bank.bin", Bytes(KnownBank(), 0, 256));
  const std::string Tool = ToolOutput("xxd -e", Dir / "bank.bin", Dir);
  if (!Tool.empty()) {
    WriteBytes(Dir / "tool.txt", Tool);
    ExpectRefused(RunPeisim({"trace", "decode", "tool.txt"}, Dir.Path()), "may be little-endian words (xxd -e)");
  }
}

TEST(PeisimTraceDecode, TextNamesSlotsAndFlagsAmbiguity) {
  ScratchDir Dir;
  WriteBytes(Dir / "bank.bin", Bytes(KnownBank(), 0, 256));
  WriteBytes(Dir / "guids.txt", kGuidList);
  RunResult Named =
      RunPeisim({"trace", "decode", (Dir / "bank.bin").string(), "--guids", (Dir / "guids.txt").string()});
  ASSERT_EQ(Named.Status, 0) << Named.Err;
  EXPECT_THAT(Named.Out, HasSubstr("(binary, 256 bytes)"));
  EXPECT_THAT(Named.Out, HasSubstr("flag  (0x98) 0x01  history initialised"));
  EXPECT_THAT(Named.Out, HasSubstr("count (0x99) 2"));
  EXPECT_THAT(Named.Out,
              HasSubstr("slot 0 current guid 85 92 D3 47  checksum 0xA3  extra 0x5A  time 07-04 09:30  PEICORE\n"));
  EXPECT_THAT(Named.Out,
              HasSubstr("time 12-31 23:59  ambiguous: FirstTwin, SecondTwin (same first four bytes and checksum)\n"));
  EXPECT_THAT(Named.Out, HasSubstr("guid DE AD BE EF  checksum 0x10  extra 0x00  time 01-01 00:00  unknown module\n"));
  EXPECT_THAT(Named.Out, HasSubstr("scratch      not clear: 0xC5=0x77\n"));

  RunResult Plain = RunPeisim({"trace", "decode", (Dir / "bank.bin").string()});
  ASSERT_EQ(Plain.Status, 0);
  EXPECT_THAT(Plain.Out, HasSubstr("time 07-04 09:30\n"));
  EXPECT_EQ(Plain.Out.find("PEICORE"), std::string::npos);
}

// A GUID list written in Latin-1: the JSON report shows U+FFFD for the byte
// that is not UTF-8 instead of aborting.
TEST(PeisimTraceDecode, JsonOfANameThatIsNotUtf8) {
  ScratchDir Dir;
  WriteBytes(Dir / "bank.bin", Bytes(KnownBank(), 0, 256));
  WriteBytes(Dir / "guids.txt", "8592D347-FE37-4897-88CA-E9C9CBBF4888 Mod\xFCle\n");
  json Report =
      RunJson({"trace", "decode", (Dir / "bank.bin").string(), "--guids", (Dir / "guids.txt").string(), "--json"});
  EXPECT_THAT(Report.dump(), HasSubstr("Mod\xEF\xBF\xBDle"));
}

// The layout that trace decode --help states is the one the module writes:
// every index of its tables appears where the help puts it.
TEST(PeisimTraceDecode, HelpStatesTheBankLayoutTheModuleUses) {
  const std::string Help = RunPeisim({"trace", "decode", "--help"}).Out;
  const auto HexByte = [](unsigned Value) {
    char Text[8];
    std::snprintf(Text, sizeof(Text), "0x%02X", Value);
    return std::string(Text);
  };
  EXPECT_THAT(Help, HasSubstr(HexByte(kTraceFlagIndex) + "          flag"));
  EXPECT_THAT(Help, HasSubstr(HexByte(kTraceCountIndex) + "          count"));
  std::string Extra;
  for (size_t S = 0; S < kTraceSlotCount; ++S) {
    const UINT8* Slot = kTraceSlotIndex[S];
    EXPECT_THAT(Help, HasSubstr(HexByte(Slot[kSlotGuidByte0]) + "-" + HexByte(Slot[kSlotHourMinute]) + " slot " +
                                std::to_string(S)));
    Extra += (S == 0 ? "" : " ") + HexByte(Slot[kSlotExtraByte]);
  }
  EXPECT_THAT(Help, HasSubstr(Extra + "  the extra byte"));
  EXPECT_THAT(Help, HasSubstr(HexByte(kTraceScratchIndex[0]) + "-" + HexByte(kTraceScratchIndex[14]) + " " +
                              HexByte(kTraceScratchIndex[15]) + " " + HexByte(kTraceScratchIndex[16]) + "  scratch"));
}

// The README's trace example prints what its commented lines show.
TEST(PeisimTraceDecode, ReadmeExampleShowsWhatTheCommandPrints) {
  const std::string Readme = ReadText(std::filesystem::path(PEISIM_SOURCE_DIR) / "README.md");
  const size_t Command = Readme.find("$P trace decode cmos.bin --guids guids.txt\n");
  ASSERT_NE(Command, std::string::npos);
  std::vector<std::string> Shown;
  std::istringstream Lines(Readme.substr(Command));
  std::string Line;
  std::getline(Lines, Line);
  while (std::getline(Lines, Line) && Line.starts_with("#   ")) Shown.push_back("  " + Line.substr(4));
  ASSERT_FALSE(Shown.empty());
  ScratchDir Dir;
  ASSERT_EQ(RunPeisim({"boot", "--cmos", "cmos.bin", "--boots", "3"}, Dir.Path()).Status, 0);
  WriteBytes(Dir / "guids.txt", "7E2DADD1-8563-4A84-A66F-3C6647985DBF PlatformInitPei\n");
  const std::string Out = RunPeisim({"trace", "decode", "cmos.bin", "--guids", "guids.txt"}, Dir.Path()).Out;
  for (const std::string& Expected : Shown) EXPECT_THAT(Out, HasSubstr(Expected + "\n"));
}

}  // namespace
}  // namespace peisim_test
