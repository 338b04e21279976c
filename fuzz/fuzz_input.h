// Reads a fuzz input front to back as fixed-width fields. A field past the end
// of the input reads as zero bytes, so every input is a complete case.
#ifndef PEIM_FUZZ_FUZZ_INPUT_H_
#define PEIM_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace peim::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}

  // Copies the next Count bytes to Out (zeros once the input is exhausted).
  void Take(void* Out, size_t Count) {
    const size_t Available = Remaining() < Count ? Remaining() : Count;
    if (Available != 0) std::memcpy(Out, data_ + offset_, Available);
    if (Count != Available) std::memset(static_cast<uint8_t*>(Out) + Available, 0, Count - Available);
    offset_ += Available;
  }
  // A little-endian integer of the type's width.
  template <typename T>
  T TakeInteger() {
    uint8_t Bytes[sizeof(T)];
    Take(Bytes, sizeof(T));
    T Value = 0;
    for (size_t I = sizeof(T); I-- > 0;) Value = static_cast<T>((static_cast<uint64_t>(Value) << 8) | Bytes[I]);
    return Value;
  }
  bool TakeFlag() { return (TakeInteger<uint8_t>() & 1) != 0; }
  // The bytes up to the next zero byte (consumed), or all that remain.
  std::string TakeText() {
    const uint8_t* Start = data_ + offset_;
    const void* Zero = Remaining() == 0 ? nullptr : std::memchr(Start, 0, Remaining());
    const size_t Length =
        Zero == nullptr ? Remaining() : static_cast<size_t>(static_cast<const uint8_t*>(Zero) - Start);
    offset_ += Zero == nullptr ? Length : Length + 1;
    return std::string(reinterpret_cast<const char*>(Start), Length);
  }
  // Every byte that is left.
  std::string TakeRest() {
    std::string Rest(reinterpret_cast<const char*>(data_ + offset_), Remaining());
    offset_ = size_;
    return Rest;
  }
  size_t Remaining() const { return size_ - offset_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace peim::fuzz

#endif  // PEIM_FUZZ_FUZZ_INPUT_H_
