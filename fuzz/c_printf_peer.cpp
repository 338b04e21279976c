// The C peer: recognises the C form of a directive, then hands it to snprintf.
#include "c_printf_peer.h"

#include <cstdio>
#include <vector>

namespace peim::fuzz {
namespace {

// Widths and precisions above this stay with the model, so that a render
// never needs more than a small buffer.
constexpr size_t kMaxNumberDigits = 4;
constexpr uint16_t kUcs2LowByte = 0xFF;

struct CForm {
  std::string Flags;
  std::string Width;
  bool PrecisionGiven = false;
  std::string Precision;
  bool Wide = false;
  char Conversion = 0;
};

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// "%" [-0]* ([1-9][0-9]*)? ("." [0-9]+)? "l"? conversion, nothing else (a
// bare "." is precision 0 in C but leaves the engine's precision at 1).
std::optional<CForm> ReadCForm(std::string_view D) {
  if (D.size() < 2 || D[0] != '%') return std::nullopt;
  CForm F;
  size_t I = 1;
  while (I < D.size() && (D[I] == '-' || D[I] == '0')) F.Flags += D[I++];
  while (I < D.size() && IsDigit(D[I])) F.Width += D[I++];
  if (I < D.size() && D[I] == '.') {
    F.PrecisionGiven = true;
    ++I;
    while (I < D.size() && IsDigit(D[I])) F.Precision += D[I++];
    if (F.Precision.empty()) return std::nullopt;
  }
  if (I < D.size() && D[I] == 'l') {
    F.Wide = true;
    ++I;
  }
  if (I + 1 != D.size()) return std::nullopt;
  F.Conversion = D[I];
  if (F.Width.size() > kMaxNumberDigits || F.Precision.size() > kMaxNumberDigits) return std::nullopt;
  return F;
}

template <typename Value>
std::string Print(const std::string& Format, Value V) {
  const int Length = std::snprintf(nullptr, 0, Format.c_str(), V);
  std::vector<char> Text(static_cast<size_t>(Length) + 1);
  std::snprintf(Text.data(), Text.size(), Format.c_str(), V);
  return std::string(Text.data(), static_cast<size_t>(Length));
}

}  // namespace

std::optional<std::string> CPeerDirective(std::string_view Directive, uint64_t Slot) {
  const std::optional<CForm> F = ReadCForm(Directive);
  if (!F) return std::nullopt;
  const std::string Head = "%" + F->Flags + F->Width + (F->PrecisionGiven ? "." + F->Precision : "");
  const auto Low32 = static_cast<uint32_t>(Slot);
  switch (F->Conversion) {
    case 'd':
      if (F->Wide) return Print(Head + "lld", static_cast<long long>(Slot));
      return Print(Head + "d", static_cast<int>(static_cast<int32_t>(Low32)));
    case 'u':
      if (F->Wide) return Print(Head + "llu", static_cast<unsigned long long>(Slot));
      return Print(Head + "u", static_cast<unsigned>(Low32));
    case 'x':
      if (F->Wide) return Print(Head + "llX", static_cast<unsigned long long>(Slot));
      return Print(Head + "X", static_cast<unsigned>(Low32));
    default:
      break;
  }
  // Strings and characters: no "0" (undefined in C), no precision (the engine
  // pads a short string up to it), no null pointer and no character 0 (the
  // engine writes markers and a blank for them).
  if (F->Flags.find('0') != std::string::npos || F->PrecisionGiven || F->Wide) return std::nullopt;
  if (F->Conversion == 'a' && Slot != 0) {
    return Print(Head + "s", reinterpret_cast<const char*>(static_cast<uintptr_t>(Slot)));
  }
  if (F->Conversion == 'c' && static_cast<uint16_t>(Slot) != 0) {
    return Print(Head + "c", static_cast<int>(Slot & kUcs2LowByte));
  }
  return std::nullopt;
}

}  // namespace peim::fuzz
