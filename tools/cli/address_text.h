// Addresses as the tools' command lines take them: decimal or 0x hexadecimal
// digits, the whole argument.
#ifndef PEIM_TOOLS_CLI_ADDRESS_TEXT_H_
#define PEIM_TOOLS_CLI_ADDRESS_TEXT_H_

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace peim::cli {

// An address given as decimal or 0x hexadecimal digits; nullopt otherwise.
inline std::optional<uint64_t> ParseAddress(std::string_view Text) {
  constexpr int kHexBase = 16;
  constexpr int kDecimalBase = 10;
  const bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string_view Digits = IsHex ? Text.substr(2) : Text;
  uint64_t Value = 0;
  const auto [End, Error] =
      std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value, IsHex ? kHexBase : kDecimalBase);
  if (Digits.empty() || Error != std::errc() || End != Digits.data() + Digits.size()) return std::nullopt;
  return Value;
}

}  // namespace peim::cli

#endif  // PEIM_TOOLS_CLI_ADDRESS_TEXT_H_
