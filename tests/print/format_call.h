// Test helper: calls FormatAsciiToBuffer with every argument in a 64-bit slot
// (UINT64 or pointer) into a buffer followed by guard bytes.
#ifndef PEIM_TESTS_PRINT_FORMAT_CALL_H_
#define PEIM_TESTS_PRINT_FORMAT_CALL_H_

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "print/format.h"

namespace print_test {

constexpr UINTN kDebugBufferSize = 255;
constexpr UINTN kGuardSize = 16;
constexpr CHAR8 kGuardByte = static_cast<CHAR8>(0xA5);

// Integers (of any width, sign-extended when signed) become UINT64 slots;
// pointers stay pointers.
template <typename T>
auto Slot(T Value) {
  if constexpr (std::is_null_pointer_v<T>) {
    return static_cast<const void*>(nullptr);
  } else if constexpr (std::is_pointer_v<T>) {
    return static_cast<const void*>(Value);
  } else {
    return static_cast<UINT64>(Value);
  }
}

// What one call produced, seen from the caller's side.
struct Rendered {
  UINTN BufferSize = 0;
  UINTN Result = 0;
  std::vector<CHAR8> Storage;  // BufferSize bytes, then the guard

  // The Result characters in front of the terminator.
  std::string Text() const { return std::string(Storage.data(), std::min<UINTN>(Result, BufferSize)); }
  bool Terminated() const { return Result < BufferSize && Storage[Result] == 0; }
  bool GuardIntact() const {
    for (UINTN I = BufferSize; I < Storage.size(); ++I) {
      if (Storage[I] != kGuardByte) return false;
    }
    return true;
  }
  bool Untouched() const {
    for (CHAR8 Byte : Storage) {
      if (Byte != kGuardByte) return false;
    }
    return true;
  }
};

template <typename... T>
Rendered RenderSized(UINTN BufferSize, const CHAR8* Format, T... Arguments) {
  Rendered Out;
  Out.BufferSize = BufferSize;
  Out.Storage.assign(BufferSize + kGuardSize, kGuardByte);
  Out.Result = FormatAsciiToBuffer(Out.Storage.data(), BufferSize, Format, Slot(Arguments)...);
  return Out;
}

template <typename... T>
Rendered Render(const CHAR8* Format, T... Arguments) {
  return RenderSized(kDebugBufferSize, Format, Arguments...);
}

// Integer-only tables: up to four slots, the unused ones zero.
constexpr size_t kTableSlots = 4;
inline Rendered RenderSlots(UINTN BufferSize, const CHAR8* Format, const std::vector<UINT64>& Slots) {
  std::array<UINT64, kTableSlots> S{};
  for (size_t I = 0; I < Slots.size() && I < kTableSlots; ++I) S[I] = Slots[I];
  return RenderSized(BufferSize, Format, S[0], S[1], S[2], S[3]);
}

// The exact text, the result equal to its length, the terminator right behind
// it and nothing written past the buffer.
MATCHER_P(Renders, Expected, "renders exactly \"" + ::testing::PrintToString(std::string(Expected)) + "\"") {
  const std::string Want(Expected);
  bool Ok = true;
  if (arg.Result != Want.size()) {
    *result_listener << "result " << arg.Result << " instead of " << Want.size() << "; ";
    Ok = false;
  }
  if (arg.Text() != Want) {
    *result_listener << "text " << ::testing::PrintToString(arg.Text()) << "; ";
    Ok = false;
  }
  if (!arg.Terminated()) {
    *result_listener << "no terminator behind the text; ";
    Ok = false;
  }
  if (!arg.GuardIntact()) {
    *result_listener << "bytes written past the buffer; ";
    Ok = false;
  }
  return Ok;
}

// An EFI_TIME image: only year, month, day, hour and minute are shown; the
// other fields are set so that reading them would show.
inline std::array<UINT8, 16> MakeTime(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour, UINT8 Minute) {
  return {static_cast<UINT8>(Year),
          static_cast<UINT8>(Year >> 8),
          Month,
          Day,
          Hour,
          Minute,
          59,
          0xEE,
          0x12,
          0x34,
          0x56,
          0x78,
          0xFF,
          0x07,
          0x01,
          0xEE};
}

}  // namespace print_test

#endif  // PEIM_TESTS_PRINT_FORMAT_CALL_H_
