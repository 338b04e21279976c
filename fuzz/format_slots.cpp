// The directive walk of PlanFormatSlots: flags, digit runs and "*" up to the
// conversion character, as in the engine's grammar.
#include "format_slots.h"

#include <string_view>

namespace peim::fuzz {
namespace {

// Works out which kinds of slots a format string would consume, in reading order, and shortens the
// caller's string when they exceed the limit. The sets below must cover the same characters as the
// scan in ModelFormat: if they differ, later slots can shift and a pointer conversion can receive
// an integer.
constexpr std::string_view kFlagCharacters = " +,-.lL";
constexpr std::string_view kIntegerConversions = "duxXpc";
constexpr char kStatusConversion = 'r';
constexpr std::string_view kPointerConversions = "asSgt";

bool IsDigit(char Character) { return Character >= '0' && Character <= '9'; }
bool Holds(std::string_view Set, char Character) { return Character != 0 && Set.find(Character) != Set.npos; }

}  // namespace

std::vector<SlotKind> PlanFormatSlots(std::string& Format, size_t MaxSlots) {
  std::vector<SlotKind> Slots;
  size_t Position = 0;
  while (Position < Format.size()) {
    if (Format[Position] != '%') {
      ++Position;
      continue;
    }
    const size_t DirectiveStart = Position;
    const size_t SlotsBefore = Slots.size();
    ++Position;
    for (;;) {
      const char Character = Position < Format.size() ? Format[Position] : 0;
      if (Holds(kFlagCharacters, Character)) {
        ++Position;
      } else if (Character == '*') {
        Slots.push_back(SlotKind::Integer);
        ++Position;
      } else if (IsDigit(Character)) {
        while (Position < Format.size() && IsDigit(Format[Position])) ++Position;
      } else {
        if (Holds(kIntegerConversions, Character)) Slots.push_back(SlotKind::Integer);
        if (Holds(kPointerConversions, Character)) Slots.push_back(SlotKind::Pointer);
        if (Character == kStatusConversion) Slots.push_back(SlotKind::Status);
        // The end or an embedded zero byte closes the directive without being consumed; the outer
        // loop then steps over the zero as plain text.
        if (Character != 0) ++Position;
        break;
      }
    }
    // The check waits for the whole directive, as "%*.*d" adds three slots; past the limit its "*"
    // slots are dropped with it.
    if (Slots.size() > MaxSlots) {
      Format.resize(DirectiveStart);
      Slots.resize(SlotsBefore);
      break;
    }
  }
  return Slots;
}

}  // namespace peim::fuzz
