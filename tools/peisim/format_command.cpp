/*
 * Renders one format through the print engine with typed command-line arguments and reports what
 * came back. RunFormat resolves the escapes, plans the slots the format reads, has CheckArguments
 * match every argument to its slot, and only then turns each into a 64-bit value with
 * ArgumentSlot. Pointer arguments point into an ArgumentStore that lives until the engine has
 * returned. Guard bytes behind the size the engine is told reveal an overrun. The result goes to
 * FormatReport or FormatReportJson; bad input leaves as InputError.
 */
#include "format_command.h"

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

#include "efivarfs.h"
#include "format_argument_plan.h"
#include "input_error.h"
#include "print/format.h"
#include "schema_version.h"
#include "value_text.h"

namespace peim::peisim {
namespace {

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
// 2 + 6 + 4 + 2 + 2 bytes, with no padding. The engine gets a bare pointer to this record, so a
// field moved or resized here would shift what it reads.
static_assert(sizeof(EfiTime) == 16, "EFI_TIME is 16 bytes");

// Owns what pointer arguments point at for the duration of the call.
struct ArgumentStore {
  // Deques, because push_back leaves their earlier elements where they are. A growing vector would
  // move them, and the addresses already handed out would dangle.
  std::deque<std::string> Strings;
  std::deque<std::u16string> WideStrings;
  std::deque<EFI_GUID> Guids;
  std::deque<EfiTime> Times;
};

uint64_t Pointer(const void* P) { return reinterpret_cast<uint64_t>(P); }

// Reads date, separator, hour and minute in one scan and optional seconds in a second. For
// "2024-03-05T14:30:07" the first stops at Consumed = 16, Rest is ":07", and the second reads 7
// with More = 3, the whole of Rest. A trailing "Z" fails there.
std::optional<EfiTime> ParseTime(std::string_view Text) {
  unsigned Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  char Separator = 0;
  int Consumed = 0;
  // sscanf needs a terminating zero, which a string_view does not promise.
  std::string Copy(Text);
  int Fields =
      std::sscanf(Copy.c_str(), "%4u-%2u-%2u%c%2u:%2u%n", &Year, &Month, &Day, &Separator, &Hour, &Minute, &Consumed);
  if (Fields != 6 || (Separator != 'T' && Separator != ' ')) return std::nullopt;
  std::string_view Rest = std::string_view(Copy).substr(static_cast<size_t>(Consumed));
  if (!Rest.empty()) {
    int More = 0;
    if (std::sscanf(Rest.data(), ":%2u%n", &Second, &More) != 1 || static_cast<size_t>(More) != Rest.size()) {
      return std::nullopt;
    }
  }
  // Checked before the casts below, so month to second fit their single byte unchanged.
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

  bool Fills(SlotKind Kind) const {
    // Indexed by the enum's value, so this order must stay that of SlotKind.
    const std::array<bool, 5> ByKind = {Integer, AsciiText, Ucs2Text, Guid, Time};
    return ByKind[static_cast<size_t>(Kind)];
  }
};

// null fills every pointer kind but not Integer, where int:0 is the way to pass zero.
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

std::string ArgumentPlace(const std::string& Argument, size_t Number) {
  return "argument " + std::to_string(Number) + " \"" + Argument + "\"";
}

std::string SlotPlace(const FormatSlot& Slot) {
  return Slot.Directive + " (format offset " + std::to_string(Slot.Offset) + ")" + (Slot.ForStar ? " for its '*'" : "");
}

// A prefix ending in ':' matches the start of the argument, "null" only the whole of it. So
// "nullx", with no colon, gets the first message, and "foo:1" gets the second, naming "foo".
const ArgumentType& TypeOf(const std::string& Argument, size_t Number) {
  for (const auto& Type : kArgumentTypes) {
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
  // The type is looked up before the position is judged, so an unknown type is reported as such
  // even on a surplus argument.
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
  // Every given argument fits by now, so the first slot without one sits at index
  // Arguments.size().
  if (Plan.size() > Arguments.size()) {
    const FormatSlot& Slot = Plan[Arguments.size()];
    throw InputError("argument " + std::to_string(Arguments.size() + 1) + " missing: " + SlotPlace(Slot) + " reads " +
                     SlotKindName(Slot.Kind) + "; give " + kSlotArguments[static_cast<size_t>(Slot.Kind)]);
  }
}

// Gives the 64-bit value for one argument and parks what it points at in Store, which must outlive
// the use of the result. CheckArguments has to run first: whatever is no other type is taken for a
// status at the end.
uint64_t ArgumentSlot(const std::string& Argument, size_t Number, ArgumentStore& Store) {
  std::string Where = ArgumentPlace(Argument, Number);
  if (Argument == "null") return 0;
  size_t Colon = Argument.find(':');
  std::string Type = Argument.substr(0, Colon);
  std::string Value = Argument.substr(Colon + 1);
  if (Type == "int") {
    auto Parsed = ParseSigned(Value);
    if (!Parsed) throw InputError(Where + ": malformed or out-of-range 64-bit integer");
    // A negative number is passed as its two's complement: int:-1 becomes 0xFFFFFFFFFFFFFFFF.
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
  // Only predicts the refusal for the report; RunFormat calls the engine either way.
  if (BufferSize == 0) return "BufferSize 0";
  if (BufferSize > kFormatMaxBufferSize) return "BufferSize above 1,000,000";
  if (Format.size() > kFormatMaxFormatLength) return "format longer than 1,000,000 characters";
  return "";
}

// Spreads the slot array into separate arguments: indices 0, 1, 2 would pass Slots[0], Slots[1],
// Slots[2]. Every slot is passed, used or not.
template <size_t... I>
UINTN CallEngine(CHAR8* Buffer, UINTN Size, const CHAR8* Format, const uint64_t* Slots, std::index_sequence<I...>) {
  return FormatAsciiToBuffer(Buffer, Size, Format, Slots[I]...);
}

// Hands each byte of Text to Take with the command line's escapes resolved,
// telling an escaped byte from one written as itself.
void ForEachUnescaped(const std::string& Text, const std::string& What,
                      const std::function<void(char Byte, bool Escaped)>& Take) {
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '\\') {
      Take(Text[I], false);
      continue;
    }
    if (++I >= Text.size()) throw InputError(What + ": a lone '\\' at the end");
    switch (Text[I]) {
      case 'n':
        Take('\n', true);
        break;
      case 'r':
        Take('\r', true);
        break;
      case 't':
        Take('\t', true);
        break;
      case '\\':
        Take('\\', true);
        break;
      case 'x': {
        auto Byte = I + 2 < Text.size() ? ParseHexBytes(Text.substr(I + 1, 2)) : std::nullopt;
        if (!Byte || Byte->size() != 1 || (*Byte)[0] == 0) {
          throw InputError(What + ": '\\x' needs two hex digits of a non-zero byte");
        }
        Take(static_cast<char>((*Byte)[0]), true);
        I += 2;
        break;
      }
      default:
        throw InputError(What + ": unknown escape '\\" + std::string(1, Text[I]) + "'");
    }
  }
}

}  // namespace

std::string Unescape(const std::string& Text, const std::string& What) {
  std::string Out;
  ForEachUnescaped(Text, What, [&](char Byte, bool) { Out += Byte; });
  return Out;
}

// Text written as itself is UTF-8 and is decoded in runs, while an escape is one UCS-2 unit of its
// own. Typed "é" and "\xE9" both give 0x00E9, whereas "\xC3\xA9" gives two units, 0x00C3 and
// 0x00A9.
std::u16string UnescapeUcs2(const std::string& Text, const std::string& What) {
  std::u16string Out;
  std::string Plain;  // UTF-8 text since the last escape
  auto TakePlain = [&] {
    std::u16string Units;
    if (!Utf8ToUcs2(Plain, Units)) throw InputError(What + ": not UCS-2 text (UTF-8 of the basic plane)");
    Out += Units;
    Plain.clear();
  };
  ForEachUnescaped(Text, What, [&](char Byte, bool Escaped) {
    if (!Escaped) {
      Plain += Byte;
      return;
    }
    // The pending run goes out first, or the escape would land ahead of the text before it.
    TakePlain();
    // Through uint8_t, since a negative char would widen to 0xFFE9 instead of 0x00E9.
    Out += static_cast<char16_t>(static_cast<uint8_t>(Byte));
  });
  TakePlain();
  return Out;
}

FormatResult RunFormat(uint64_t BufferSize, const std::string& Format, const std::vector<std::string>& Arguments,
                       uint64_t UnusedSlot) {
  if (BufferSize > kMaxFormatBufferSize) {
    throw InputError("argument --size: " + std::to_string(BufferSize) + " is out of range 0.." +
                     std::to_string(kMaxFormatBufferSize));
  }
  // Escapes go first because they can produce a directive: "\x25d" is "%d" to both the plan and
  // the engine.
  std::string Rendered = Unescape(Format, "format");
  std::vector<FormatSlot> Plan = PlanFormatSlots(Rendered);
  if (Arguments.size() > kFormatArgumentSlots || Plan.size() > kFormatArgumentSlots) {
    throw InputError("format: reads more than " + std::to_string(kFormatArgumentSlots) + " arguments");
  }
  CheckArguments(Plan, Arguments);
  ArgumentStore Store;
  std::array<uint64_t, kFormatArgumentSlots> Slots{};
  // What the engine would find if it read a slot that no argument fills.
  Slots.fill(UnusedSlot);
  for (size_t I = 0; I < Arguments.size(); ++I) Slots[I] = ArgumentSlot(Arguments[I], I + 1, Store);

  std::vector<CHAR8> Buffer(BufferSize + kGuardSize, static_cast<CHAR8>(kGuardByte));
  FormatResult Result;
  Result.Refusal = Refusal(BufferSize, Rendered);
  // Called even when Refusal found a reason, so Count and the guard bytes show what the engine did
  // then too.
  Result.Count = CallEngine(Buffer.data(), BufferSize, Rendered.c_str(), Slots.data(),
                            std::make_index_sequence<kFormatArgumentSlots>());
  for (size_t I = BufferSize; I < Buffer.size(); ++I) {
    if (static_cast<uint8_t>(Buffer[I]) != kGuardByte) Result.Overrun = true;
  }
  // Count comes from the engine; the clamp keeps the copy within the size it was told.
  size_t Shown = std::min<size_t>(Result.Count, BufferSize);
  Result.Text.assign(Buffer.data(), Shown);
  return Result;
}

// Works byte by byte, so the result is plain ASCII: "é" in UTF-8 becomes \xC3\xA9. Doubling the
// backslash keeps a real one apart from an escape made here.
std::string Visible(const std::string& Text) {
  std::string Out;
  char Escape[8];
  for (char C : Text) {
    auto U = static_cast<unsigned char>(C);
    if (C == '\r') {
      Out += "\\r";
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C == '\t') {
      Out += "\\t";
    } else if (C == '\\') {
      Out += "\\\\";
    } else if (U < 0x20 || U >= 0x7F) {
      std::snprintf(Escape, sizeof(Escape), "\\x%02X", U);
      Out += Escape;
    } else {
      Out += C;
    }
  }
  return Out;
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

// text and bytes are null exactly when refusal is not. bytes holds the exact output in hex, which
// text may not after the replacement below.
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
  // Engine output need not be UTF-8, and dump throws on invalid UTF-8 by default; replace writes
  // U+FFFD in its place.
  return Out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace peim::peisim
