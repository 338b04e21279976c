// Offsets and addresses as the packer computes, prints and reads them.
#ifndef PEIM_TOOLS_FWPACK_NUMBERS_H_
#define PEIM_TOOLS_FWPACK_NUMBERS_H_

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "include/efi_types.h"
#include "sim/sim_text.h"

namespace fwpack {

// Value rounded up to a multiple of Alignment.
constexpr size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// "0x1F40"
inline std::string Hex(UINT64 Value) {
  return peim::sim::StringPrintf("0x%llX", static_cast<unsigned long long>(Value));
}

// An address given as decimal or 0x hexadecimal digits; nullopt otherwise.
inline std::optional<UINT64> ParseAddress(std::string_view Text) {
  constexpr int kHexBase = 16;
  constexpr int kDecimalBase = 10;
  const bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string_view Digits = IsHex ? Text.substr(2) : Text;
  UINT64 Value = 0;
  const auto [End, Error] =
      std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value, IsHex ? kHexBase : kDecimalBase);
  if (Digits.empty() || Error != std::errc() || End != Digits.data() + Digits.size()) return std::nullopt;
  return Value;
}

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_NUMBERS_H_
