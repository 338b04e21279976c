// peisim format: typed arguments reach the module's engine, and the count and
// text come back with control characters made visible.
#include <gmock/gmock.h>

#include "peisim_run.h"
#include "tools/peisim/common/sha256.h"

namespace peisim_test {
namespace {

// Runs the format command once per table row and compares the status and the complete output, so a
// change in the report's wording breaks a row just as a change in the rendering does. The rows go
// from integer flags and widths through texts, GUIDs, times and statuses to the limits of --size.
// A second test calls the digest functions directly and holds them to well-known SHA-256 results.
struct FormatCase {
  std::vector<std::string> Arguments;
  std::string Expected;  // the whole output
};

TEST(PeisimFormat, RendersTypedArgumentsWithTheModuleEngine) {
  // The count is of rendered characters, not of the escapes shown: a newline becomes CR LF, so
  // a\nb\rc\td\x01 counts 9. --size includes the terminator: size 5 keeps 4 characters of
  // abcdefgh, and size 3 cuts a\n between CR and LF, giving count 2. Size 1 still yields an empty
  // text, while 0 and 1000001 write nothing.
  const std::vector<FormatCase> Cases = {
      {{"%d", "int:42"}, "count 2\ntext  \"42\"\n"},
      {{"%05d|%-5d|%x", "int:-42", "int:42", "int:-1"}, "count 20\ntext  \"-0042|42   |FFFFFFFF\"\n"},
      {{"%lx %lu", "int:-1", "int:-5"}, "count 37\ntext  \"FFFFFFFFFFFFFFFF 18446744073709551611\"\n"},
      {{"%,d", "int:1234567"}, "count 9\ntext  \"1,234,567\"\n"},
      {{"%*d", "int:5", "int:42"}, "count 5\ntext  \"   42\"\n"},
      {{"%a|%.2a|%8a", "str:abc", "str:abc", "str:ab"}, "count 15\ntext  \"abc|ab|      ab\"\n"},
      {{"%s", "ustr:wide"}, "count 4\ntext  \"wide\"\n"},
      {{"[%g]", "guid:12345678-9abc-def0-1122-334455667788"},
       "count 38\ntext  \"[12345678-9ABC-DEF0-1122-334455667788]\"\n"},
      {{"%t", "time:2023-07-04T09:05"}, "count 17\ntext  \"07/04/2023  09:05\"\n"},
      {{"%r %r %r", "status:EFI_NOT_FOUND", "status:0x8000000000000024", "status:7"},
       "count 41\ntext  \"Not Found 00000024 Warning Reset Required\"\n"},
      {{"%a %g %t", "null", "null", "null"}, "count 37\ntext  \"<null string> <null guid> <null time>\"\n"},
      {{"a\\nb\\rc\\td\\x01"}, "count 9\ntext  \"a\\r\\nb\\rc\\td\\x01\"\n"},
      {{"--size", "5", "abcdefgh"}, "count 4\ntext  \"abcd\"\n"},
      {{"--size", "3", "a\\n"}, "count 2\ntext  \"a\\r\"\n"},
      {{"--size", "1", "abc"}, "count 0\ntext  \"\"\n"},
      {{"--size", "0", "abc"}, "count 0\nnothing written: BufferSize 0\n"},
      {{"--size", "1000001", "abc"}, "count 0\nnothing written: BufferSize above 1,000,000\n"},
      {{"--size", "1000000", "abc"}, "count 3\ntext  \"abc\"\n"},
      {{"%s|%5s", "ustr:\\xE9t\\xE9", "ustr:\xc3\xa9"}, "count 9\ntext  \"\\xE9t\\xE9|    \\xE9\"\n"},
  };
  for (const auto& Case : Cases) {
    std::vector<std::string> Arguments = {"format"};
    Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
    RunResult Result = RunPeisim(Arguments);
    SCOPED_TRACE(Case.Arguments.front());
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Out, Case.Expected);
  }
}

// The fingerprint peisim shows for seed material is a SHA-256 prefix.
TEST(PeisimFingerprint, Sha256MatchesKnownDigests) {
  auto Hex = [](std::span<const uint8_t> Digest) {
    std::string Text;
    // Two digits and the terminating null that snprintf adds.
    char Pair[3];
    for (uint8_t Byte : Digest) {
      // The zero padding keeps two digits per byte: 0x0a must give "0a", or the text would come
      // out shorter than the digest.
      std::snprintf(Pair, sizeof(Pair), "%02x", Byte);
      Text += Pair;
    }
    return Text;
  };
  const std::string Abc = "abc";
  // 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one more than a 64-byte
  // block, so the padding runs into a second block.
  const std::string Long = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The span does not own its bytes. In Bytes("") the temporary string lives to the end of the
  // full expression, long enough for the call but not for a stored span.
  auto Bytes = [](const std::string& Text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
  };
  EXPECT_EQ(Hex(peim::peisim::Sha256(Bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(peim::peisim::Sha256(Bytes(Abc))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(peim::peisim::Sha256(Bytes(Long))), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(peim::peisim::Fingerprint(Bytes(Abc)), "ba7816bf");
}

}  // namespace
}  // namespace peisim_test
