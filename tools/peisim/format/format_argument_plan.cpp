/*
 * Lists the arguments a format string will read, in reading order, without rendering anything.
 * PlanFormatSlots walks the text once, and each slot carries the offset and text of the directive
 * it belongs to, for use in messages.
 */
#include "tools/peisim/format/format_argument_plan.h"

#include <array>
#include <optional>

namespace peim::peisim {
namespace {

constexpr char kDirectiveStart = '%';
constexpr char kStar = '*';
// A character missing here would be taken for the conversion and end its directive early; l is
// listed so that "%ld" reaches the d.
constexpr std::string_view kFlagCharacters = " +,-.lL";

struct Conversion {
  char Character;
  SlotKind Kind;
};

// The conversions that read a slot; every other conversion character ("%"
// included) renders as itself and reads none.
constexpr std::array<Conversion, 12> kSlotConversions = {{
    {'d', SlotKind::Integer},
    {'u', SlotKind::Integer},
    {'x', SlotKind::Integer},
    {'X', SlotKind::Integer},
    {'p', SlotKind::Integer},
    {'c', SlotKind::Integer},
    {'r', SlotKind::Integer},
    {'a', SlotKind::AsciiText},
    {'s', SlotKind::Ucs2Text},
    {'S', SlotKind::Ucs2Text},
    {'g', SlotKind::Guid},
    {'t', SlotKind::Time},
}};

std::optional<SlotKind> ConversionSlot(char Character) {
  for (const auto& Entry : kSlotConversions) {
    if (Entry.Character == Character) return Entry.Kind;
  }
  return std::nullopt;
}

bool IsDigit(char Character) { return Character >= '0' && Character <= '9'; }

}  // namespace

std::vector<FormatSlot> PlanFormatSlots(std::string_view Format) {
  // The format ends at its first NUL; with none, find gives npos and substr keeps everything.
  Format = Format.substr(0, Format.find('\0'));
  std::vector<FormatSlot> Slots;
  size_t Position = 0;
  while (Position < Format.size()) {
    if (Format[Position] != kDirectiveStart) {
      ++Position;
      continue;
    }
    const size_t Start = Position++;
    // Marks where this directive's slots begin, since their text is known only once its end is
    // found.
    const size_t FirstSlot = Slots.size();
    std::optional<SlotKind> Value;
    while (Position < Format.size()) {
      const char Character = Format[Position];
      if (Character == kStar) {
        // A star reads its integer before the value, so "%*d" gives two Integer slots, the first
        // flagged as a star.
        Slots.push_back({SlotKind::Integer, Start, "", true});
      } else if (IsDigit(Character) || kFlagCharacters.find(Character) != std::string_view::npos) {
        // flags and digit runs read no slot
      } else {
        Value = ConversionSlot(Character);
        // The conversion is consumed even when it reads no slot, so the second % of "%%" does not
        // start a new directive.
        ++Position;
        break;
      }
      ++Position;
    }
    // Without a conversion, as in a trailing "%*", only the star slots remain.
    if (Value) Slots.push_back({*Value, Start, "", false});
    const std::string Directive(Format.substr(Start, Position - Start));
    for (size_t I = FirstSlot; I < Slots.size(); ++I) Slots[I].Directive = Directive;
  }
  return Slots;
}

const char* SlotKindName(SlotKind Kind) {
  constexpr std::array<const char*, 5> kNames = {"an integer", "an ASCII text", "a UCS-2 text", "a GUID",
                                                 "a time record"};
  // Indexed by the enumerator's number, so the names must keep the order of SlotKind.
  return kNames[static_cast<size_t>(Kind)];
}

}  // namespace peim::peisim
