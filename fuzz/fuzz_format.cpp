// Fuzzes the format engine with any format string, buffer size and argument
// slots. Input: the format up to a zero byte, a 16-bit buffer-size selector,
// 32 bytes of pointed-to text, then one 64-bit value per argument slot (a
// status slot without bit 62 keeps only bit 63 and its low six bits).
// Checked on every input: the result bound, the terminator, nothing written
// past the text, the same bytes on a second render into a buffer of another
// fill, and the text itself, equal to the reference cut at the buffer's end:
// C's snprintf for the directives it defines alike, the model of the
// documented rules for the rest.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/format_model.h"
#include "fuzz/format_slots.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "print/format.h"

namespace {

using peim::fuzz::FuzzInput;
using peim::fuzz::SlotKind;

constexpr size_t kSlotCount = 32;
using SlotValues = std::array<UINT64, kSlotCount>;

// Pointer slots point into one owned buffer: its first half comes from the
// input, its second half is zero, so that it ends as ASCII text and as UCS-2
// text at any starting offset in the first half, and holds a GUID and a time
// record from any such offset.
constexpr size_t kPointeeSize = 64;
constexpr size_t kPointeeInputBytes = 32;

// Buffer-size selector: 0 is the debug front end's size; the top value is the
// first refused size; the rest map to 0..4096. (The largest accepted size is
// left to the unit tests: a render of a million characters would slow every
// input derived from it without showing more than 4096 bytes do.)
constexpr UINTN kDebugBufferSize = 255;
constexpr UINTN kSmallSizeSpan = 4097;
constexpr uint16_t kSelectRefusedSize = 0xFFFF;
constexpr UINTN kLargestRender = kSmallSizeSpan - 1;

constexpr UINT64 kStatusErrorBit = 0x8000000000000000ULL;
constexpr UINT64 kStatusRawBit = 0x4000000000000000ULL;
constexpr UINT64 kStatusNearTables = 0x3F;

constexpr size_t kGuardSize = 32;
constexpr uint8_t kFillFirst = 0xA5;
constexpr uint8_t kFillSecond = 0x5A;

UINTN SelectBufferSize(uint16_t Selector) {
  if (Selector == 0) return kDebugBufferSize;
  if (Selector == kSelectRefusedSize) return kFormatMaxBufferSize + 1;
  return (Selector - 1u) % kSmallSizeSpan;
}

template <size_t... I>
UINTN CallEngine(CHAR8* Buffer, UINTN Size, const CHAR8* Format, const SlotValues& Slots, std::index_sequence<I...>) {
  return FormatAsciiToBuffer(Buffer, Size, Format, Slots[I]...);
}

// One render into a fresh buffer of Size bytes and a guard, all set to Fill.
struct Render {
  std::vector<uint8_t> Bytes;
  UINTN Result = 0;
};

Render RenderInto(UINTN Size, bool Refused, uint8_t Fill, const std::vector<CHAR8>& Format, const SlotValues& Slots) {
  Render Out;
  // A refused size must write nothing: a guard-sized buffer shows any write.
  Out.Bytes.assign((Refused ? 0 : Size) + kGuardSize, Fill);
  Out.Result = CallEngine(reinterpret_cast<CHAR8*>(Out.Bytes.data()), Size, Format.data(), Slots,
                          std::make_index_sequence<kSlotCount>());
  return Out;
}

// A block of Fill as long as the largest render, built once per fill.
const std::vector<uint8_t>& FillBlock(uint8_t Fill) {
  static const std::vector<uint8_t> First(kLargestRender + kGuardSize, kFillFirst);
  static const std::vector<uint8_t> Second(kLargestRender + kGuardSize, kFillSecond);
  return Fill == kFillFirst ? First : Second;
}

// Every byte from Start on still holds Fill.
bool UntouchedFrom(const Render& R, size_t Start, uint8_t Fill) {
  if (Start >= R.Bytes.size()) return true;
  const std::vector<uint8_t>& Block = FillBlock(Fill);
  const size_t Length = R.Bytes.size() - Start;
  return Length <= Block.size() && std::memcmp(R.Bytes.data() + Start, Block.data(), Length) == 0;
}

// Prints both texts, escaped, so that a mismatch shows where they part.
void ShowText(const char* Label, const uint8_t* Text, size_t Length) {
  std::fprintf(stderr, "%s (%zu): \"", Label, Length);
  for (size_t I = 0; I < Length; ++I) {
    if (Text[I] >= 0x20 && Text[I] < 0x7F && Text[I] != '\\') {
      std::fputc(Text[I], stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", Text[I]);
    }
  }
  std::fprintf(stderr, "\"\n");
}

void CheckText(const Render& R, const std::string& Expected) {
  if (R.Result == Expected.size() && std::memcmp(R.Bytes.data(), Expected.data(), Expected.size()) == 0) return;
  ShowText("engine", R.Bytes.data(), R.Result);
  ShowText("reference", reinterpret_cast<const uint8_t*>(Expected.data()), Expected.size());
  FUZZ_REQUIRE(!"the engine's text differs from the reference");
}

void CheckRender(const Render& R, UINTN Size, bool Refused, uint8_t Fill) {
  if (Refused || Size == 0) {
    FUZZ_REQUIRE(R.Result == 0);
    FUZZ_REQUIRE(UntouchedFrom(R, 0, Fill));
    return;
  }
  FUZZ_REQUIRE(R.Result <= Size - 1);
  FUZZ_REQUIRE(R.Bytes[R.Result] == 0);
  FUZZ_REQUIRE(UntouchedFrom(R, R.Result + 1, Fill));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzInput Input(Data, Size);
  std::string FormatText = Input.TakeText();
  const UINTN BufferSize = SelectBufferSize(Input.TakeInteger<uint16_t>());
  const bool Refused = BufferSize > kFormatMaxBufferSize;

  std::vector<uint8_t> Pointee(kPointeeSize, 0);
  Input.Take(Pointee.data(), kPointeeInputBytes);

  const std::vector<SlotKind> Plan = peim::fuzz::PlanFormatSlots(FormatText, kSlotCount);
  SlotValues Slots{};
  for (size_t I = 0; I < kSlotCount; ++I) {
    const UINT64 Value = Input.TakeInteger<UINT64>();
    const SlotKind Kind = I < Plan.size() ? Plan[I] : SlotKind::Integer;
    if (Kind == SlotKind::Pointer) {
      // A zero pointer slot stays null, which selects the null markers.
      Slots[I] = Value == 0 ? Value : reinterpret_cast<uintptr_t>(Pointee.data() + Value % kPointeeInputBytes);
    } else if (Kind == SlotKind::Status && (Value & kStatusRawBit) == 0) {
      // Most status slots land on or just past the tables: the error bit and
      // the low six bits.
      Slots[I] = (Value & kStatusErrorBit) | (Value & kStatusNearTables);
    } else {
      Slots[I] = Value;
    }
  }
  // The format in an allocation of exactly its length, so that a read past its
  // terminator is seen by AddressSanitizer.
  std::vector<CHAR8> Format(FormatText.begin(), FormatText.end());
  Format.push_back(0);

  const Render First = RenderInto(BufferSize, Refused, kFillFirst, Format, Slots);
  CheckRender(First, BufferSize, Refused, kFillFirst);
  const Render Second = RenderInto(BufferSize, Refused, kFillSecond, Format, Slots);
  CheckRender(Second, BufferSize, Refused, kFillSecond);
  FUZZ_REQUIRE(First.Result == Second.Result);
  if (Refused || BufferSize == 0) return 0;
  FUZZ_REQUIRE(std::memcmp(First.Bytes.data(), Second.Bytes.data(), First.Result + 1) == 0);

  // The text by value: the reference cut where the buffer ends.
  const std::string Expected = peim::fuzz::ModelFormat(Format.data(), Slots, BufferSize - 1);
  CheckText(First, Expected);
  return 0;
}
