/*
 * Renders a format string through FormatAsciiToBuffer with arguments typed on the command line,
 * and reports the count, the text and any write past the buffer. RunFormat resolves escapes, plans
 * which slots the format reads, checks the arguments against that plan and only then converts them
 * to 64-bit slots. That order matters because the engine takes untyped values: a wrong type would
 * make it follow an integer as a pointer. ArgumentStore keeps the pointed-at data alive across the
 * call. FormatReport and FormatReportJson only present the FormatResult.
 */
#include "tools/peisim/commands/format_command.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "print/format.h"
#include "tools/peisim/common/escapes.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/schema_version.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/format/format_argument_plan.h"
#include "tools/peisim/scenarios/efivarfs.h"

namespace peim::peisim {
namespace {

// RunFormat fills the whole buffer with this value and adds kGuardSize bytes behind the size the
// engine is told; a guard byte that has changed afterwards marks an overrun.
constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kGuardSize = 64;

// The UEFI time record; the engine reads Year, Month, Day, Hour and Minute.
struct EfiTime {
  uint16_t Year;
  uint8_t Month, Day, Hour, Minute, Second, Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight, Pad2;
};
// The fields add up to 2 + 6 + 4 + 2 + 2 = 16 with no hidden padding, as Nanosecond falls on
// offset 8. The engine reads this memory through a raw pointer, so the layout must not shift.
static_assert(sizeof(EfiTime) == 16, "EFI_TIME is 16 bytes");

// Owns what pointer arguments point at for the duration of the call.
struct ArgumentStore {
  // Deques, because push_back leaves existing elements where they are. A vector could reallocate
  // and move them, and the pointers already placed in slots would dangle.
  std::deque<std::string> Strings;
  std::deque<std::u16string> WideStrings;
  std::deque<EFI_GUID> Guids;
  std::deque<EfiTime> Times;
};

uint64_t Pointer(const void* P) { return reinterpret_cast<uint64_t>(P); }

// Accepts a date and time with 'T' or a space between them and optional seconds, and gives nullopt
// for anything else, including trailing text.
std::optional<EfiTime> ParseTime(std::string_view Text) {
  unsigned Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  char Separator = 0;
  int Consumed = 0;
  std::string Copy(Text);
  int Fields =
      std::sscanf(Copy.c_str(), "%4u-%2u-%2u%c%2u:%2u%n", &Year, &Month, &Day, &Separator, &Hour, &Minute, &Consumed);
  // Six conversions are year, month, day, separator, hour and minute; %n is not counted. For
  // "2024-05-06T07:08:09" Consumed is 16 and Rest is ":09".
  if (Fields != 6 || (Separator != 'T' && Separator != ' ')) return std::nullopt;
  std::string_view Rest = std::string_view(Copy).substr(static_cast<size_t>(Consumed));
  if (!Rest.empty()) {
    int More = 0;
    // Rest runs to the end of Copy, so its data is still null-terminated as sscanf needs. More
    // must equal its length: ":09" gives 3, while ":09Z" leaves a character over and is refused.
    if (std::sscanf(Rest.data(), ":%2u%n", &Second, &More) != 1 || static_cast<size_t>(More) != Rest.size()) {
      return std::nullopt;
    }
  }
  // Each field is checked on its own, so a day of 31 is accepted in any month.
  if (Month < 1 || Month > 12 || Day < 1 || Day > 31 || Hour > 23 || Minute > 59 || Second > 59) return std::nullopt;
  EfiTime Time{};
  Time.Year = static_cast<uint16_t>(Year);
  Time.Month = static_cast<uint8_t>(Month);
  Time.Day = static_cast<uint8_t>(Day);
  Time.Hour = static_cast<uint8_t>(Hour);
  Time.Minute = static_cast<uint8_t>(Minute);
  Time.Second = static_cast<uint8_t>(Second);
  return Time;
}

// The argument types of the command line and the slots each may fill.
struct ArgumentType {
  std::string_view Prefix;  // "int:", or the whole word for "null"
  bool Integer, AsciiText, Ucs2Text, Guid, Time;

  // The array must follow the order of SlotKind, which serves as its index, and so must
  // kSlotArguments.
  bool Fills(SlotKind Kind) const {
    const std::array<bool, 5> ByKind = {Integer, AsciiText, Ucs2Text, Guid, Time};
    return ByKind[static_cast<size_t>(Kind)];
  }
};

// "null" fills the four pointer kinds but not an integer slot, where zero is written as int:0.
constexpr std::array<ArgumentType, 7> kArgumentTypes = {{
    {"int:", true, false, false, false, false},
    {"status:", true, false, false, false, false},
    {"str:", false, true, false, false, false},
    {"ustr:", false, false, true, false, false},
    {"guid:", false, false, false, true, false},
    {"time:", false, false, false, false, true},
    {"null", false, true, true, true, true},
}};

// What to give for a slot of each kind, in SlotKind order.
constexpr std::array<const char*, 5> kSlotArguments = {"int:N or status:NAME", "str:TEXT or null", "ustr:TEXT or null",
                                                       "guid:GUID or null", "time:YYYY-MM-DDTHH:MM or null"};

// Whether Text is well-formed UTF-8 (no stray continuation, no overlong or
// cut sequence).
bool IsUtf8(std::string_view Text) {
  for (size_t I = 0; I < Text.size();) {
    const auto Lead = static_cast<unsigned char>(Text[I]);
    // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2
    // >> 4 is 0xE, so three. A continuation byte such as 0x80 matches none of the patterns and
    // gives 0. Leads 0xC0 and 0xC1 are refused below, since they could only encode characters that
    // fit in one byte.
    const size_t Length = Lead < 0x80           ? 1
                          : (Lead >> 5) == 0x6  ? 2
                          : (Lead >> 4) == 0xE  ? 3
                          : (Lead >> 3) == 0x1E ? 4
                                                : 0;
    if (Length == 0 || I + Length > Text.size() || (Length == 2 && Lead < 0xC2)) return false;
    for (size_t K = 1; K < Length; ++K) {
      if ((static_cast<unsigned char>(Text[I + K]) & 0xC0) != 0x80) return false;
    }
    I += Length;
  }
  return true;
}

// The argument as a message shows it: a text that is no UTF-8 has every byte
// above 0x7F as \xHH, so that no raw byte reaches the terminal.
std::string ArgumentPlace(const std::string& Argument, size_t Number) {
  std::string Shown;
  if (IsUtf8(Argument)) {
    Shown = Argument;
  } else {
    for (char C : Argument) {
      const auto Byte = static_cast<unsigned char>(C);
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\x%02X", Byte);
      Shown += Byte < 0x80 ? std::string(1, C) : std::string(Escape);
    }
  }
  return "argument " + std::to_string(Number) + " \"" + Shown + "\"";
}

std::string SlotPlace(const FormatSlot& Slot) {
  return Slot.Directive + " (format offset " + std::to_string(Slot.Offset) + ")" + (Slot.ForStar ? " for its '*'" : "");
}

// Finds the table entry for an argument or throws. Number counts from 1, as messages show it.
const ArgumentType& TypeOf(const std::string& Argument, size_t Number) {
  for (const auto& Type : kArgumentTypes) {
    // A prefix ending in ':' only has to start the argument, but "null" must be the whole of it,
    // so "nullx" ends in the error below.
    bool Word = Type.Prefix.back() != ':';
    if (Word ? Argument == Type.Prefix : Argument.starts_with(Type.Prefix)) return Type;
  }
  std::string Where = ArgumentPlace(Argument, Number);
  size_t Colon = Argument.find(':');
  if (Colon == std::string::npos)
    throw InputError(Where + ": expected int:, str:, ustr:, guid:, time:, status: or null");
  throw InputError(Where + ": unknown type \"" + Argument.substr(0, Colon) +
                   "\" (int, str, ustr, guid, time, status, null)");
}

// Every argument must fill the slot the format reads it into, and the format
// must read every argument: counted over the whole format, whatever the buffer
// size lets the engine reach.
void CheckArguments(const std::vector<FormatSlot>& Plan, const std::vector<std::string>& Arguments) {
  // The type is looked up before the surplus check, so an unknown type is reported as such even
  // beyond the last slot.
  for (size_t I = 0; I < Arguments.size(); ++I) {
    const ArgumentType& Type = TypeOf(Arguments[I], I + 1);
    if (I >= Plan.size()) {
      throw InputError(ArgumentPlace(Arguments[I], I + 1) + ": the format reads " + std::to_string(Plan.size()) +
                       " argument(s)");
    }
    if (!Type.Fills(Plan[I].Kind)) {
      throw InputError(ArgumentPlace(Arguments[I], I + 1) + ": " + SlotPlace(Plan[I]) + " reads " +
                       SlotKindName(Plan[I].Kind) + "; give " + kSlotArguments[static_cast<size_t>(Plan[I].Kind)]);
    }
  }
  // All given arguments fit at this point, so the first unfilled slot has the index
  // Arguments.size(). With two given and three read, Plan[2] is named as argument 3.
  if (Plan.size() > Arguments.size()) {
    const FormatSlot& Slot = Plan[Arguments.size()];
    throw InputError("argument " + std::to_string(Arguments.size() + 1) + " missing: " + SlotPlace(Slot) + " reads " +
                     SlotKindName(Slot.Kind) + "; give " + kSlotArguments[static_cast<size_t>(Slot.Kind)]);
  }
}

// Converts one argument to the value the engine gets: the number itself, or the address of data
// kept in Store. It relies on CheckArguments having run, so that whatever passes the type tests
// below unmatched is a status.
uint64_t ArgumentSlot(const std::string& Argument, size_t Number, ArgumentStore& Store) {
  std::string Where = ArgumentPlace(Argument, Number);
  if (Argument == "null") return 0;
  size_t Colon = Argument.find(':');
  // Splits at the first colon only, so a value may hold more of them: "time:2024-05-06T07:08"
  // gives "time" and "2024-05-06T07:08".
  std::string Type = Argument.substr(0, Colon);
  std::string Value = Argument.substr(Colon + 1);
  if (Type == "int") {
    auto Parsed = ParseSigned(Value);
    if (!Parsed) throw InputError(Where + ": malformed or out-of-range 64-bit integer");
    // Negative numbers keep their two's complement bits: int:-1 fills the slot with
    // 0xFFFFFFFFFFFFFFFF.
    return static_cast<uint64_t>(*Parsed);
  }
  if (Type == "str") {
    Store.Strings.push_back(Unescape(Value, Where));
    return Pointer(Store.Strings.back().c_str());
  }
  if (Type == "ustr") {
    Store.WideStrings.push_back(UnescapeUcs2(Value, Where));
    return Pointer(Store.WideStrings.back().c_str());
  }
  if (Type == "guid") {
    auto Guid = ParseGuid(Value);
    if (!Guid) throw InputError(Where + ": malformed GUID (expected xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)");
    Store.Guids.push_back(*Guid);
    return Pointer(&Store.Guids.back());
  }
  if (Type == "time") {
    auto Time = ParseTime(Value);
    if (!Time) throw InputError(Where + ": malformed time (expected YYYY-MM-DDTHH:MM[:SS])");
    Store.Times.push_back(*Time);
    return Pointer(&Store.Times.back());
  }
  auto Status = ParseStatus(Value);
  if (!Status) throw InputError(Where + ": unknown status (a name like EFI_NOT_FOUND, or a number)");
  return *Status;
}

// Why the engine's entry checks give nothing, or empty when they let it render.
std::string Refusal(uint64_t BufferSize, const std::string& Format) {
  if (BufferSize == 0) return "BufferSize 0";
  if (BufferSize > kFormatMaxBufferSize) return "BufferSize above 1,000,000";
  if (Format.size() > kFormatMaxFormatLength) return "format longer than 1,000,000 characters";
  return "";
}

// Expands to Slots[0], Slots[1] and so on up to the last, because a variadic call needs its
// argument count at compile time. The engine is thus handed all kFormatArgumentSlots values
// however few the format reads.
template <size_t... I>
UINTN CallEngine(CHAR8* Buffer, UINTN Size, const CHAR8* Format, const uint64_t* Slots, std::index_sequence<I...>) {
  return FormatAsciiToBuffer(Buffer, Size, Format, Slots[I]...);
}

}  // namespace

FormatResult RunFormat(uint64_t BufferSize, const std::string& Format, const std::vector<std::string>& Arguments,
                       uint64_t UnusedSlot) {
  if (BufferSize > kMaxFormatBufferSize) {
    throw InputError("argument --size: " + std::to_string(BufferSize) + " is out of range 0.." +
                     std::to_string(kMaxFormatBufferSize));
  }
  // Planning and rendering both use the unescaped text, so slot offsets in messages count its
  // bytes, not those typed: a typed "\n" counts as one.
  std::string Rendered = Unescape(Format, "format");
  std::vector<FormatSlot> Plan = PlanFormatSlots(Rendered);
  // Both limits have to hold before Slots is filled, as it has exactly kFormatArgumentSlots
  // entries.
  if (Arguments.size() > kFormatArgumentSlots) {
    throw InputError(std::to_string(Arguments.size()) + " arguments given; the engine takes at most " +
                     std::to_string(kFormatArgumentSlots));
  }
  if (Plan.size() > kFormatArgumentSlots) {
    throw InputError("format: reads more than " + std::to_string(kFormatArgumentSlots) + " arguments");
  }
  CheckArguments(Plan, Arguments);
  // Must live until CallEngine returns, since slots hold addresses inside it.
  ArgumentStore Store;
  std::array<uint64_t, kFormatArgumentSlots> Slots{};
  Slots.fill(UnusedSlot);
  for (size_t I = 0; I < Arguments.size(); ++I) Slots[I] = ArgumentSlot(Arguments[I], I + 1, Store);

  std::vector<CHAR8> Buffer(BufferSize + kGuardSize, static_cast<CHAR8>(kGuardByte));
  FormatResult Result;
  // Only records the reason; the engine is called all the same, so Count is its own answer even
  // for a refused request.
  Result.Refusal = Refusal(BufferSize, Rendered);
  Result.Count = CallEngine(Buffer.data(), BufferSize, Rendered.c_str(), Slots.data(),
                            std::make_index_sequence<kFormatArgumentSlots>());
  for (size_t I = BufferSize; I < Buffer.size(); ++I) {
    if (static_cast<uint8_t>(Buffer[I]) != kGuardByte) Result.Overrun = true;
  }
  // Count may exceed the buffer, and the limit keeps guard bytes out of Text.
  size_t Shown = std::min<size_t>(Result.Count, BufferSize);
  Result.Text.assign(Buffer.data(), Shown);
  return Result;
}

std::string FormatReport(const FormatResult& Result) {
  std::string Out = "count " + std::to_string(Result.Count) + "\n";
  if (Result.Refusal.empty()) {
    Out += "text  \"" + Visible(Result.Text) + "\"\n";
  } else {
    Out += "nothing written: " + Result.Refusal + "\n";
  }
  if (Result.Overrun) Out += "fault the engine wrote past the end of the buffer\n";
  return Out;
}

}  // namespace peim::peisim

namespace peim::peisim {

// Text and bytes are null when the engine refused, which tells a refusal from an empty result. The
// hex bytes keep what the text loses when invalid UTF-8 is replaced on output.
std::string FormatReportJson(const FormatResult& Result) {
  const nlohmann::json Out = {
      {"schema_version", kSchemaVersion},
      {"count", Result.Count},
      {"text", Result.Refusal.empty() ? nlohmann::json(Result.Text) : nlohmann::json(nullptr)},
      {"bytes",
       Result.Refusal.empty()
           ? nlohmann::json(HexByteString({reinterpret_cast<const uint8_t*>(Result.Text.data()), Result.Text.size()}))
           : nlohmann::json(nullptr)},
      {"refusal", Result.Refusal.empty() ? nlohmann::json(nullptr) : nlohmann::json(Result.Refusal)},
      {"overrun", Result.Overrun}};
  return Out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace peim::peisim
