#include "format_command.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "efivarfs.h"
#include "input_error.h"
#include "print/format.h"
#include "value_text.h"

namespace peim::peisim {
namespace {

constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kGuardSize = 64;
constexpr std::string_view kValueConversions = "duxXpasScgtr";
constexpr std::string_view kDirectiveFlags = " +,-.lL*0123456789";

// The UEFI time record; the engine reads Year, Month, Day, Hour and Minute.
struct EfiTime {
  uint16_t Year;
  uint8_t Month, Day, Hour, Minute, Second, Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight, Pad2;
};
static_assert(sizeof(EfiTime) == 16, "EFI_TIME is 16 bytes");

// Most argument slots the format can read: one per "*" and per value conversion.
size_t SlotsRead(const std::string& Format) {
  size_t Slots = 0;
  for (size_t I = 0; I < Format.size(); ++I) {
    if (Format[I] != '%') continue;
    ++I;
    while (I < Format.size() && kDirectiveFlags.find(Format[I]) != std::string_view::npos) {
      if (Format[I] == '*') ++Slots;
      ++I;
    }
    if (I < Format.size() && kValueConversions.find(Format[I]) != std::string_view::npos) ++Slots;
  }
  return Slots;
}

// Owns what pointer arguments point at for the duration of the call.
struct ArgumentStore {
  std::deque<std::string> Strings;
  std::deque<std::u16string> WideStrings;
  std::deque<EFI_GUID> Guids;
  std::deque<EfiTime> Times;
};

uint64_t Pointer(const void* P) { return reinterpret_cast<uint64_t>(P); }

std::optional<EfiTime> ParseTime(std::string_view Text) {
  unsigned Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  char Separator = 0;
  int Consumed = 0;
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

uint64_t ArgumentSlot(const std::string& Argument, size_t Number, ArgumentStore& Store) {
  std::string Where = "argument " + std::to_string(Number) + " \"" + Argument + "\"";
  if (Argument == "null") return 0;
  size_t Colon = Argument.find(':');
  if (Colon == std::string::npos) {
    throw InputError(Where + ": expected int:, str:, ustr:, guid:, time:, status: or null");
  }
  std::string Type = Argument.substr(0, Colon);
  std::string Value = Argument.substr(Colon + 1);
  if (Type == "int") {
    auto Parsed = ParseSigned(Value);
    if (!Parsed) throw InputError(Where + ": malformed or out-of-range 64-bit integer");
    return static_cast<uint64_t>(*Parsed);
  }
  if (Type == "str") {
    Store.Strings.push_back(Unescape(Value, Where));
    return Pointer(Store.Strings.back().c_str());
  }
  if (Type == "ustr") {
    std::u16string Wide;
    if (!Utf8ToUcs2(Unescape(Value, Where), Wide)) throw InputError(Where + ": not UCS-2 text");
    Store.WideStrings.push_back(std::move(Wide));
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
  if (Type == "status") {
    auto Status = ParseStatus(Value);
    if (!Status) throw InputError(Where + ": unknown status (a name like EFI_NOT_FOUND, or a number)");
    return *Status;
  }
  throw InputError(Where + ": unknown type \"" + Type + "\" (int, str, ustr, guid, time, status, null)");
}

template <size_t... I>
UINTN CallEngine(CHAR8* Buffer, UINTN Size, const CHAR8* Format, const uint64_t* Slots, std::index_sequence<I...>) {
  return FormatAsciiToBuffer(Buffer, Size, Format, Slots[I]...);
}

}  // namespace

std::string Unescape(const std::string& Text, const std::string& What) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '\\') {
      Out += Text[I];
      continue;
    }
    if (++I >= Text.size()) throw InputError(What + ": a lone '\\' at the end");
    switch (Text[I]) {
      case 'n':
        Out += '\n';
        break;
      case 'r':
        Out += '\r';
        break;
      case 't':
        Out += '\t';
        break;
      case '\\':
        Out += '\\';
        break;
      case 'x': {
        auto Byte = I + 2 < Text.size() ? ParseHexBytes(Text.substr(I + 1, 2)) : std::nullopt;
        if (!Byte || Byte->size() != 1 || (*Byte)[0] == 0) {
          throw InputError(What + ": '\\x' needs two hex digits of a non-zero byte");
        }
        Out += static_cast<char>((*Byte)[0]);
        I += 2;
        break;
      }
      default:
        throw InputError(What + ": unknown escape '\\" + std::string(1, Text[I]) + "'");
    }
  }
  return Out;
}

FormatResult RunFormat(uint64_t BufferSize, const std::string& Format, const std::vector<std::string>& Arguments) {
  if (BufferSize > kMaxFormatBufferSize) {
    throw InputError("argument --size: " + std::to_string(BufferSize) + " is out of range 0.." +
                     std::to_string(kMaxFormatBufferSize));
  }
  std::string Rendered = Unescape(Format, "format");
  if (Arguments.size() > kFormatArgumentSlots || SlotsRead(Rendered) > kFormatArgumentSlots) {
    throw InputError("format: reads more than " + std::to_string(kFormatArgumentSlots) + " arguments");
  }
  ArgumentStore Store;
  std::array<uint64_t, kFormatArgumentSlots> Slots{};
  for (size_t I = 0; I < Arguments.size(); ++I) Slots[I] = ArgumentSlot(Arguments[I], I + 1, Store);

  std::vector<CHAR8> Buffer(BufferSize + kGuardSize, static_cast<CHAR8>(kGuardByte));
  FormatResult Result;
  Result.Count = CallEngine(Buffer.data(), BufferSize, Rendered.c_str(), Slots.data(),
                            std::make_index_sequence<kFormatArgumentSlots>());
  for (size_t I = BufferSize; I < Buffer.size(); ++I) {
    if (static_cast<uint8_t>(Buffer[I]) != kGuardByte) Result.Overrun = true;
  }
  size_t Shown = std::min<size_t>(Result.Count, BufferSize);
  Result.Text.assign(Buffer.data(), Shown);
  return Result;
}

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
  Out += "text  \"" + Visible(Result.Text) + "\"\n";
  if (Result.Overrun) Out += "fault the engine wrote past the end of the buffer\n";
  return Out;
}

}  // namespace peim::peisim
