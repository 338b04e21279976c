/*
 * Converts GUIDs, statuses and UCS-2 names to readable text, and parses GUID text back. The
 * formatters use fixed buffers sized for their longest output, while StringPrintf measures first
 * and then allocates. ParseGuid checks the overall shape before ReadHex reads each field at its
 * fixed offset.
 */
#include "sim_text.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace peim::sim {
namespace {

struct StatusName {
  EFI_STATUS Status;
  const char* Name;
};

constexpr StatusName kStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
    {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
};

// Registry form: 8-4-4-4-12 digits; the dashes sit at these positions.
constexpr size_t kGuidTextLength = 36;
// For example, the first field fills 0 to 7, so its dash is at 8 and the next field starts at 9.
constexpr size_t kDashPositions[] = {8, 13, 18, 23};
constexpr int kHexRadix = 16;

// Reads Digits hex digits from Text at Position into Value: all of them, and
// nothing but hex digits.
bool ReadHex(std::string_view Text, size_t Position, size_t Digits, uint64_t& Value) {
  // from_chars leaves the value unchanged when it fails, so it is cleared first.
  Value = 0;
  const char* First = Text.data() + Position;
  const auto [Stop, Error] = std::from_chars(First, First + Digits, Value, kHexRadix);
  // With four digits wanted, "12G4" parses without an error but stops after two, so the end
  // position must be checked too. No bounds are checked here; the caller ensures that the range
  // lies within Text.
  return Error == std::errc() && Stop == First + Digits;
}

}  // namespace

std::string FormatGuid(const EFI_GUID& Guid) {
  char Text[kGuidTextLength + 1];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::optional<EFI_GUID> ParseGuid(std::string_view Text) {
  // This check comes first because it keeps all the fixed offsets below in range.
  if (Text.size() != kGuidTextLength) return std::nullopt;
  for (size_t Dash : kDashPositions) {
    if (Text[Dash] != '-') return std::nullopt;
  }
  EFI_GUID Guid{};
  uint64_t Value = 0;
  if (!ReadHex(Text, 0, 8, Value)) return std::nullopt;
  Guid.Data1 = static_cast<UINT32>(Value);
  if (!ReadHex(Text, 9, 4, Value)) return std::nullopt;
  Guid.Data2 = static_cast<UINT16>(Value);
  if (!ReadHex(Text, 14, 4, Value)) return std::nullopt;
  Guid.Data3 = static_cast<UINT16>(Value);
  // Each byte takes two digits; the step from 21 to 24 skips the dash at 23.
  constexpr size_t kByteOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t I = 0; I < 8; ++I) {
    if (!ReadHex(Text, kByteOffsets[I], 2, Value)) return std::nullopt;
    Guid.Data4[I] = static_cast<UINT8>(Value);
  }
  return Guid;
}

std::string FormatStatus(EFI_STATUS Status) {
  for (const auto& Entry : kStatusNames) {
    if (Entry.Status == Status) return Entry.Name;
  }
  // Needs 19 bytes: the prefix, 16 digits and the NUL.
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%016llX", static_cast<unsigned long long>(Status));
  return Text;
}

std::string FormatName(std::u16string_view Name) {
  constexpr char16_t kLastPrintable = 0x7E;
  constexpr char16_t kFirstPrintable = 0x20;
  std::string Text;
  for (char16_t Unit : Name) {
    if (Unit >= kFirstPrintable && Unit <= kLastPrintable) {
      Text.push_back(static_cast<char>(Unit));
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04X", static_cast<unsigned>(Unit));
      Text += Escape;
    }
  }
  return Text;
}

std::string StringPrintf(const char* Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  va_list Copy;
  // The measuring pass consumes its argument list, so it works on a copy and leaves the original
  // for the writing pass.
  va_copy(Copy, Arguments);
  const int Length = std::vsnprintf(nullptr, 0, Format, Copy);
  va_end(Copy);
  // A negative length, meaning a formatting error, gives an empty string.
  std::string Text(Length > 0 ? static_cast<size_t>(Length) : 0, '\0');
  // The extra byte lets vsnprintf put its NUL on the string's own terminator.
  std::vsnprintf(Text.data(), Text.size() + 1, Format, Arguments);
  va_end(Arguments);
  return Text;
}

}  // namespace peim::sim
