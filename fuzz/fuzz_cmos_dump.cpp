// Fuzzes peisim's CMOS dump reader two ways. Input: a selector byte, then the
// rest. Selector 0 to 7: the rest is read as a dump as it stands. Otherwise
// the rest gives up to 256 bank bytes, the selector picks the half (all 256,
// or the upper 128) and one documented dump form (binary; plain hex; "0080:"
// offset lines; hexdump -C; od -A x -t x1, both with "*" for repeated rows),
// and the form written here from those bytes must read back as exactly them.
// Checked on every input: a refusal is one line naming the dump; an accepted
// dump holds the bank bytes it was written from (the lower half zero for an
// upper-half dump, which says so).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/one_line_error.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/trace/cmos_dump.h"

namespace {

using peim::peisim::CmosDump;
using peim::peisim::InputError;

constexpr size_t kBankBytes = 256;
constexpr size_t kUpperStart = 0x80;
constexpr size_t kRowBytes = 16;
constexpr uint8_t kRawSelectors = 8;
const std::string kSource = "dump";

enum class Form : uint8_t { Binary, PlainHex, OffsetLines, HexdumpC, Od, Count };

std::string Hex2(uint8_t Byte) {
  char Text[3];
  std::snprintf(Text, sizeof(Text), "%02x", Byte);
  return Text;
}

// One row per 16 bytes; a row equal to the one before it is written once as
// "*" (as hexdump and od do) when Repeat is set.
template <typename RowWriter>
std::string Rows(const uint8_t* Bytes, size_t Count, size_t Base, bool Repeat, const char* EndFormat, RowWriter Row) {
  std::string Out;
  bool Starred = false;
  for (size_t At = 0; At < Count; At += kRowBytes) {
    if (Repeat && At != 0 && std::memcmp(Bytes + At, Bytes + At - kRowBytes, kRowBytes) == 0) {
      if (!Starred) Out += "*\n";
      Starred = true;
      continue;
    }
    Starred = false;
    Out += Row(Base + At, Bytes + At);
  }
  if (EndFormat != nullptr) {
    char End[16];
    std::snprintf(End, sizeof(End), EndFormat, Base + Count);
    Out += End;
  }
  return Out;
}

std::string Written(Form F, const uint8_t* Bytes, size_t Count, size_t Base) {
  switch (F) {
    case Form::Binary:
      return std::string(reinterpret_cast<const char*>(Bytes), Count);
    case Form::PlainHex:
      return Rows(Bytes, Count, Base, false, nullptr, [](size_t, const uint8_t* Row) {
        std::string Line;
        for (size_t I = 0; I < kRowBytes; ++I) Line += Hex2(Row[I]) + (I + 1 < kRowBytes ? " " : "\n");
        return Line;
      });
    case Form::OffsetLines:
      return Rows(Bytes, Count, Base, false, nullptr, [](size_t At, const uint8_t* Row) {
        char Offset[8];
        std::snprintf(Offset, sizeof(Offset), "%04zx:", At);
        std::string Line = Offset;
        for (size_t I = 0; I < kRowBytes; ++I) Line += " " + Hex2(Row[I]);
        return Line + "\n";
      });
    case Form::HexdumpC:
      return Rows(Bytes, Count, Base, true, "%08zx\n", [](size_t At, const uint8_t* Row) {
        char Offset[12];
        std::snprintf(Offset, sizeof(Offset), "%08zx ", At);
        std::string Line = Offset;
        std::string Ascii;
        for (size_t I = 0; I < kRowBytes; ++I) {
          Line += (I == kRowBytes / 2 ? "  " : " ") + Hex2(Row[I]);
          Ascii += Row[I] >= 0x20 && Row[I] < 0x7F ? static_cast<char>(Row[I]) : '.';
        }
        return Line + "  |" + Ascii + "|\n";
      });
    case Form::Od:
    case Form::Count:
      break;
  }
  return Rows(Bytes, Count, Base, true, "%06zx\n", [](size_t At, const uint8_t* Row) {
    char Offset[8];
    std::snprintf(Offset, sizeof(Offset), "%06zx", At);
    std::string Line = Offset;
    for (size_t I = 0; I < kRowBytes; ++I) Line += " " + Hex2(Row[I]);
    return Line + "\n";
  });
}

// All text once a leading UTF-8 byte order mark is set aside, as the reader
// sets it aside.
bool LooksLikeText(std::string_view Bytes) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (Bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) Bytes.remove_prefix(kByteOrderMark.size());
  for (char C : Bytes) {
    const auto U = static_cast<unsigned char>(C);
    if (U != '\n' && U != '\r' && U != '\t' && (U < 0x20 || U >= 0x7F)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Selector = Data[0];
  const std::string_view Rest(reinterpret_cast<const char*>(Data + 1), Size - 1);

  if (Selector < kRawSelectors) {
    try {
      const CmosDump Dump = peim::peisim::ParseCmosDump(Rest, kSource);
      if (Dump.UpperOnly) {
        static const std::array<uint8_t, kUpperStart> Zero{};
        FUZZ_REQUIRE(std::memcmp(Dump.Bank.data(), Zero.data(), Zero.size()) == 0);
      }
      if (!Dump.Text) FUZZ_REQUIRE(Rest.size() == (Dump.UpperOnly ? kBankBytes - kUpperStart : kBankBytes));
      if (!Dump.Text) {
        const uint8_t* Expected = Dump.Bank.data() + (Dump.UpperOnly ? kUpperStart : 0);
        FUZZ_REQUIRE(std::memcmp(Expected, Rest.data(), Rest.size()) == 0);
      }
    } catch (const InputError& Refusal) {
      peim::fuzz::RequireOneLineError(Refusal.what(), kSource);
    }
    return 0;
  }

  std::array<uint8_t, kBankBytes> Bank{};
  std::memcpy(Bank.data(), Rest.data(), std::min(Rest.size(), Bank.size()));
  const bool Upper = (Selector & 1) != 0;
  const auto F = static_cast<Form>((Selector >> 1) % static_cast<uint8_t>(Form::Count));
  const size_t Base = Upper ? kUpperStart : 0;
  const size_t Count = kBankBytes - Base;
  const std::string Text = Written(F, Bank.data() + Base, Count, Base);
  // A binary dump that happens to be all printable (after a byte order mark)
  // may read as hex text.
  if (F == Form::Binary && LooksLikeText(Text)) return 0;

  CmosDump Dump;
  try {
    Dump = peim::peisim::ParseCmosDump(Text, kSource);
  } catch (const InputError& Refusal) {
    std::fprintf(stderr, "form %u refused: %s\n%s", static_cast<unsigned>(F), Refusal.what(), Text.c_str());
    FUZZ_REQUIRE(!"a documented dump form is read back");
  }
  FUZZ_REQUIRE(Dump.UpperOnly == Upper);
  FUZZ_REQUIRE(Dump.Text == (F != Form::Binary));
  if (Upper) std::memset(Bank.data(), 0, kUpperStart);
  FUZZ_REQUIRE(Dump.Bank == Bank);
  return 0;
}
