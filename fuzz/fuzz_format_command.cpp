// Fuzzes "peisim format" argument handling: a buffer size, a format and typed
// arguments, some well formed from raw bytes and some raw text. Checked on
// every input: the command refuses with an InputError of one line, or renders
// without touching memory it does not own (under ASan) and without writing
// past the buffer; a refused render writes nothing; and the slots after the arguments
// are never read: filling them with a value that is no address and renders
// differently from zero changes neither the count nor the text.
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tools/peisim/commands/format_command.h"
#include "tools/peisim/common/input_error.h"

namespace {

using peim::fuzz::FuzzInput;

// A non-canonical address: a pointer read of it faults at once.
constexpr uint64_t kPoisonSlot = 0x8000DEAD0000BEEFULL;
constexpr size_t kMaxArguments = 12;
constexpr uint64_t kLargeSizes[] = {1000000, 1000001};

enum class ArgumentForm : uint8_t { Int, Status, Str, Ustr, Guid, Time, Null, Raw, Count };

std::string TakeArgument(FuzzInput& In) {
  const auto Form = static_cast<ArgumentForm>(In.TakeInteger<uint8_t>() % static_cast<uint8_t>(ArgumentForm::Count));
  char Text[64];
  switch (Form) {
    case ArgumentForm::Int:
      std::snprintf(Text, sizeof(Text), "int:%" PRId64, In.TakeInteger<int64_t>());
      return Text;
    case ArgumentForm::Status:
      std::snprintf(Text, sizeof(Text), "status:0x%" PRIX64, In.TakeInteger<uint64_t>());
      return Text;
    case ArgumentForm::Str:
      return "str:" + In.TakeText();
    case ArgumentForm::Ustr:
      return "ustr:" + In.TakeText();
    case ArgumentForm::Guid: {
      std::array<uint8_t, 16> B{};
      In.Take(B.data(), B.size());
      std::snprintf(Text, sizeof(Text), "guid:%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                    B[0], B[1], B[2], B[3], B[4], B[5], B[6], B[7], B[8], B[9], B[10], B[11], B[12], B[13], B[14],
                    B[15]);
      return Text;
    }
    case ArgumentForm::Time: {
      const auto Field = In.TakeInteger<uint32_t>();
      std::snprintf(Text, sizeof(Text), "time:%04u-%02u-%02uT%02u:%02u", 1900 + Field % 200, 1 + (Field >> 8) % 12,
                    1 + (Field >> 12) % 28, (Field >> 17) % 24, (Field >> 22) % 60);
      return Text;
    }
    case ArgumentForm::Null:
      return "null";
    default:
      return In.TakeText();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzInput In(Data, Size);
  const uint8_t SizeChoice = In.TakeInteger<uint8_t>();
  const uint16_t SmallSize = In.TakeInteger<uint16_t>();
  const uint64_t BufferSize = SizeChoice < 2 ? kLargeSizes[SizeChoice] : SmallSize;
  const size_t ArgumentCount = In.TakeInteger<uint8_t>() % (kMaxArguments + 1);
  const std::string Format = In.TakeText();
  std::vector<std::string> Arguments;
  for (size_t I = 0; I < ArgumentCount; ++I) Arguments.push_back(TakeArgument(In));

  peim::peisim::FormatResult Result;
  try {
    Result = peim::peisim::RunFormat(BufferSize, Format, Arguments);
  } catch (const peim::peisim::InputError& Refused) {
    FUZZ_REQUIRE(std::string_view(Refused.what()).find('\n') == std::string_view::npos);
    return 0;
  }
  FUZZ_REQUIRE(!Result.Overrun);
  FUZZ_REQUIRE(BufferSize == 0 || Result.Count < BufferSize);
  FUZZ_REQUIRE(Result.Text.size() == Result.Count);
  FUZZ_REQUIRE(Result.Refusal.empty() || Result.Count == 0);

  const peim::peisim::FormatResult Poisoned = peim::peisim::RunFormat(BufferSize, Format, Arguments, kPoisonSlot);
  FUZZ_REQUIRE(Poisoned.Count == Result.Count);
  FUZZ_REQUIRE(Poisoned.Text == Result.Text);
  return 0;
}
