// peisim format checks every argument against the slot the format reads it
// into, over the whole format: a mismatch, a missing or a surplus argument is
// refused naming it, before the engine runs (which trusts its arguments).
#include <gmock/gmock.h>

#include "peisim_run.h"

namespace peisim_test {
namespace {

struct RefusedCase {
  std::vector<std::string> Arguments;  // after "format"
  std::string Message;
};

TEST(PeisimFormatArguments, AnArgumentOfTheWrongKindOrCountIsRefusedByName) {
  const std::vector<RefusedCase> Cases = {
      // Each of these crashed or read past a string before the check.
      {{"%a", "int:0x1234"}, "argument 1 \"int:0x1234\": %a (format offset 0) reads an ASCII text; give str:TEXT"},
      {{"%s%s%g%t%a", "str:ab", "str:ab", "str:ab", "str:ab", "str:ab"},
       "argument 1 \"str:ab\": %s (format offset 0) reads a UCS-2 text; give ustr:TEXT"},
      {{"%g", "str:a"}, "argument 1 \"str:a\": %g (format offset 0) reads a GUID"},
      {{"%t", "guid:12345678-9abc-def0-1122-334455667788"}, "reads a time record"},
      {{"%d", "null"}, "argument 1 \"null\": %d (format offset 0) reads an integer; give int:N or status:NAME"},
      {{"%r", "str:x"}, "argument 1 \"str:x\": %r (format offset 0) reads an integer"},
      {{"%-*.3a", "str:x", "str:y"}, "argument 1 \"str:x\": %-*.3a (format offset 0) for its '*' reads an integer"},
      {{"%c%.*S", "int:65", "int:2", "str:ab"}, "argument 3 \"str:ab\": %.*S (format offset 2) reads a UCS-2 text"},
      // Counted over the whole format: the engine would stop at the buffer end.
      {{"--size", "2", "%d%d%a", "int:1", "int:2"}, "argument 3 missing: %a (format offset 4) reads an ASCII text"},
      {{"%d %5", "int:1", "int:2"}, "argument 2 \"int:2\": the format reads 1 argument(s)"},
      {{"100%%", "int:1"}, "argument 1 \"int:1\": the format reads 0 argument(s)"},
      {{"%*"}, "argument 1 missing: %* (format offset 0) for its '*' reads an integer"},
  };
  for (const auto& Case : Cases) {
    std::vector<std::string> Arguments = {"format"};
    Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
    SCOPED_TRACE(Case.Arguments[0] == "--size" ? Case.Arguments[2] : Case.Arguments[0]);
    ExpectRefused(RunPeisim(Arguments), Case.Message);
  }
}

// What the check lets through renders as the engine does, the slots of "*"
// and of the conversions in the engine's order.
TEST(PeisimFormatArguments, ArgumentsThatFillTheirSlotsRender) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
      {{"%-*.*a|%%|%q", "int:6", "int:2", "str:abc"}, "count 10\ntext  \"ab    |%|q\"\n"},
      {{"%d %r %c", "status:EFI_NOT_FOUND", "int:0x8000000000000002", "int:0x41"},
       "count 22\ntext  \"14 Invalid Parameter A\"\n"},
      {{"%p|%s|%g|%t", "int:0", "null", "null", "null"},
       "count 39\ntext  \"0|<null string>|<null guid>|<null time>\"\n"},
  };
  for (const auto& [Arguments, Expected] : Cases) {
    std::vector<std::string> Command = {"format"};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    SCOPED_TRACE(Arguments[0]);
    RunResult Result = RunPeisim(Command);
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Out, Expected);
  }
}

}  // namespace
}  // namespace peisim_test
