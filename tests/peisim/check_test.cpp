// "peisim check": every built-in scenario ends as its [expect] table states;
// a boot that differs in any stated fact, or faults unexpectedly, fails with
// the difference named, exit status 1 and a JUnit failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "tests/peisim/peisim_run.h"

namespace peisim_test {
namespace {

using ::testing::HasSubstr;

TEST(PeisimCheck, EveryBuiltinScenarioMeetsItsExpectation) {
  ScratchDir Dir;
  const std::string Junit = (Dir / "check.xml").string();
  RunResult Result = RunPeisim({"check", "--junit", Junit});
  EXPECT_EQ(Result.Status, 0) << Result.Out;
  EXPECT_THAT(Result.Out, HasSubstr("PASS  pcd-write-fails"));
  EXPECT_THAT(Result.Out, HasSubstr("level 0, PCD 2, seed HOB, no fault\n"));
  EXPECT_THAT(Result.Out, HasSubstr("PASS  fault-no-core-capabilities-msr"));
  EXPECT_THAT(Result.Out, ::testing::Not(HasSubstr("no expectation stated")));
  const size_t Builtins = CountLines(RunPeisim({"scenarios"}).Out);
  EXPECT_THAT(Result.Out, HasSubstr("check: " + std::to_string(Builtins) + " scenarios, " + std::to_string(Builtins) +
                                    " passed, 0 failed\n"));
  const std::string Xml = ReadText(Junit);
  EXPECT_THAT(Xml, HasSubstr("failures=\"0\""));
  EXPECT_THAT(Xml, HasSubstr("<testcase classname=\"peisim.check.host\" name=\"default\""));
}

TEST(PeisimCheck, EachDifferenceFailsAndIsNamed) {
  struct Case {
    const char* Scenario;  // a built-in, its [expect] replaced
    const char* Expect;
    const char* Problem;
  };
  const Case Cases[] = {
      {"default", "level = 2", "level 1, the scenario expects 2"},
      {"pcd-write-fails", "pcd = 0", "PCD 2, the scenario expects 0"},
      {"notify-fails", "seed_hob = true", "no seed HOB, the scenario expects one"},
      {"default", "fault = \"msr-gp\"", "no fault, the scenario expects msr-gp"},
      {"fault-no-core-capabilities-msr", "level = 1", "platform fault msr-gp: RDMSR 0xCF"},
  };
  ScratchDir Dir;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Expect);
    std::string Text = RunPeisim({"scenario", "show", C.Scenario}).Out;
    Text = Text.substr(0, Text.find("\n# What the boot ends with")) + "\n[expect]\n" + C.Expect + "\n";
    Text = std::regex_replace(Text, std::regex("^name = \"[^\"]*\"", std::regex::multiline), "name = \"own\"",
                              std::regex_constants::format_first_only);
    WriteBytes(Dir / "own.toml", Text);
    const std::string Junit = (Dir / "own.xml").string();
    RunResult Result = RunPeisim({"check", "own.toml", "default", "--junit", Junit}, Dir.Path());
    EXPECT_EQ(Result.Status, 1) << Result.Out;
    EXPECT_THAT(Result.Out, HasSubstr(C.Problem));
    EXPECT_THAT(Result.Out, HasSubstr("FAIL  own"));
    EXPECT_THAT(Result.Out, HasSubstr("PASS  default"));
    EXPECT_THAT(Result.Out, HasSubstr("check: 2 scenarios, 1 passed, 1 failed\n"));
    EXPECT_THAT(ReadText(Junit), HasSubstr("<failure message=\""));
  }
  // Without an expectation a scenario passes when it has no fault, and says so.
  WriteBytes(Dir / "plain.toml", "name = \"plain\"\n");
  EXPECT_THAT(RunPeisim({"check", "plain.toml"}, Dir.Path()).Out, HasSubstr("(no expectation stated)"));
  ExpectRefused(RunPeisim({"check", "no-such-scenario"}), "no-such-scenario");
}

}  // namespace
}  // namespace peisim_test

namespace peisim_test {
namespace {

// "-" reads standard input where a file is read: a scenario for boot, a dump
// for trace decode, a read-only bank, a GUID list; the output is that of the
// same file named.
TEST(PeisimStandardInput, ScenarioAndDumpFromStandardInput) {
  ScratchDir Dir;
  WriteBytes(Dir / "s.toml", RunPeisim({"scenario", "show", "pcd-write-fails"}).Out);
  ASSERT_EQ(RunPeisim({"boot", "--cmos", "bank.bin"}, Dir.Path()).Status, 0);
  const auto Piped = [&](const std::string& Arguments, const std::string& Input) {
    const std::string Command = "cd " + Quote(Dir.Path().string()) + " && " + Quote(PEISIM_BINARY) + " " + Arguments +
                                " <" + Input + " >out.txt 2>&1";
    EXPECT_EQ(std::system(Command.c_str()), 0) << ReadText(Dir / "out.txt");
    return ReadText(Dir / "out.txt");
  };
  const std::string Boot = Piped("boot - --json", "s.toml");
  EXPECT_EQ(nlohmann::json::parse(Boot)["boots"], RunJson({"boot", "s.toml", "--json"}, 0, Dir.Path())["boots"]);
  const std::string Trace = Piped("trace decode - --json", "bank.bin");
  nlohmann::json FromFile = RunJson({"trace", "decode", "bank.bin", "--json"}, 0, Dir.Path());
  nlohmann::json FromInput = nlohmann::json::parse(Trace);
  EXPECT_EQ(FromInput["source"], "-");
  FromInput.erase("source");
  FromFile.erase("source");
  EXPECT_EQ(FromInput, FromFile);

  // A read-only bank and a GUID list piped in.
  const nlohmann::json OnBank = nlohmann::json::parse(Piped("boot --cmos-readonly - --json", "bank.bin"));
  EXPECT_EQ(OnBank["boots"], RunJson({"boot", "--cmos-readonly", "bank.bin", "--json"}, 0, Dir.Path())["boots"]);
  WriteBytes(Dir / "guids.txt", "7E2DADD1-8563-4A84-A66F-3C6647985DBF PlatformInitPei\n");
  const std::string Named = Piped("trace decode bank.bin --guids -", "guids.txt");
  EXPECT_THAT(Named, ::testing::HasSubstr("PlatformInitPei"));
  EXPECT_EQ(Named, RunPeisim({"trace", "decode", "bank.bin", "--guids", "guids.txt"}, Dir.Path()).Out);

  // Two inputs cannot both be standard input; an output that would mix with
  // the report on standard output is refused, never made a file named "-".
  const std::vector<std::pair<std::vector<std::string>, std::string>> Refused = {
      {{"boot", "-", "--cmos-readonly", "-"}, "only one input can be standard input (-)"},
      {{"boot", "--image", "-", "--fv", "-", "--fv-base", "0"}, "only one input can be standard input (-)"},
      {{"boot", "--cmos", "-"}, "--cmos -: a kept bank is saved back to its file"},
      {{"trace", "decode", "-", "--guids", "-"}, "only one input can be standard input (-)"},
      {{"boot", "--html", "-"}, "--html -: standard output carries the report"},
      {{"boot", "--coverage", "-"}, "--coverage -: standard output carries the report"},
      {{"trace", "decode", "bank.bin", "--html", "-"}, "--html -: standard output carries the report"},
  };
  for (const auto& [Arguments, Message] : Refused) {
    SCOPED_TRACE(Message);
    ExpectRefused(RunPeisim(Arguments, Dir.Path()), Message);
  }
  EXPECT_FALSE(std::filesystem::exists(Dir / "-"));
}

}  // namespace
}  // namespace peisim_test

namespace peisim_test {
namespace {

// The firmware image piped in runs as the file named does (the map named with
// --map: standard input lies in no folder). The volume is not piped here: its
// base, where flash is mapped, is taken by the sanitizers' shadow memory.
TEST(PeisimStandardInput, AnImageFromStandardInput) {
  const std::filesystem::path Firmware = std::filesystem::path(PEISIM_SOURCE_DIR) / "build" / "firmware";
  if (!std::filesystem::exists(Firmware / "peim.map")) GTEST_SKIP() << "no firmware build in " << Firmware;
  const std::string Map = (Firmware / "peim.map").string();
  const auto Piped = [&](const std::string& Arguments, const std::filesystem::path& Input) {
    ScratchDir Out;
    const std::string Command = Quote(PEISIM_BINARY) + " " + Arguments + " <" + Quote(Input.string()) + " >" +
                                Quote((Out / "out").string()) + " 2>&1";
    EXPECT_EQ(std::system(Command.c_str()), 0) << ReadText(Out / "out");
    return ReadText(Out / "out");
  };
  const std::string Image = (Firmware / "peim.efi").string();
  for (const auto& [Piping, Naming, Input] :
       std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
           {"boot --image - --map " + Quote(Map), {"boot", "--image", Image}, Image},
           {"check --image - --map " + Quote(Map), {"check", "--image", Image}, Image}}) {
    SCOPED_TRACE(Piping);
    std::string FromInput = Piped(Piping, Input);
    std::string FromFile = RunPeisim(Naming).Out;
    // The report names the file it ran; the rest is the same.
    for (std::string* Text : {&FromInput, &FromFile}) {
      *Text = std::regex_replace(*Text, std::regex("(image|--image) [^ \n]*"), "$1 NAME");
    }
    EXPECT_THAT(FromInput, HasSubstr("level 1"));
    EXPECT_EQ(FromInput, FromFile);
  }
}

}  // namespace
}  // namespace peisim_test
