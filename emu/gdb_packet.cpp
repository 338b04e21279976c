/*
 * Decodes a GDB remote-protocol byte stream into events and encodes replies as framed text. The
 * reader is a state machine fed one byte per call; its state, payload, running sum and overlong
 * flag persist between calls, so a packet may arrive split at any point. Both directions sum the
 * bytes as they travel, escapes included, not the unescaped payload. The free functions keep no
 * state; hex is written in lowercase and read in either case.
 */
#include "gdb_packet.h"

namespace peim::emu {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kMaxHexNumberDigits = 16;
constexpr unsigned kNibbleBits = 4;
constexpr uint8_t kNibbleMask = 0xF;

std::optional<uint8_t> HexDigit(char C) {
  if (C >= '0' && C <= '9') return static_cast<uint8_t>(C - '0');
  if (C >= 'a' && C <= 'f') return static_cast<uint8_t>(C - 'a' + 10);
  if (C >= 'A' && C <= 'F') return static_cast<uint8_t>(C - 'A' + 10);
  return std::nullopt;
}

// The run-length mark is included because a bare one in a reply would be expanded as a repeat
// count.
bool MustEscape(char C) {
  return C == kGdbPacketStart || C == kGdbChecksumMark || C == kGdbEscape || C == kGdbRunLength;
}

}  // namespace

std::optional<GdbEvent> GdbPacketReader::Feed(uint8_t Byte) {
  const char C = static_cast<char>(Byte);
  switch (state_) {
    case State::Idle:
      if (C == kGdbPacketStart) {
        state_ = State::Payload;
        payload_.clear();
        sum_ = 0;
        overlong_ = false;
      } else if (C == kGdbAck) {
        return GdbEvent{GdbEventKind::Ack, {}};
      } else if (C == kGdbNack) {
        return GdbEvent{GdbEventKind::Nack, {}};
      } else if (Byte == kGdbInterrupt) {
        return GdbEvent{GdbEventKind::Interrupt, {}};
      }
      return std::nullopt;  // noise between packets is skipped
    case State::Payload:
    case State::Escaped:
      // Only an unescaped mark ends the payload; right after an escape it falls through and is
      // decoded as data.
      if (C == kGdbChecksumMark && state_ == State::Payload) {
        state_ = State::Checksum1;
        return std::nullopt;
      }
      if (C == kGdbPacketStart) {  // a new packet restarts the frame
        payload_.clear();
        sum_ = 0;
        overlong_ = false;
        state_ = State::Payload;
        return std::nullopt;
      }
      // Summed before unescaping, wrapping modulo 256.
      sum_ = static_cast<uint8_t>(sum_ + Byte);
      if (state_ == State::Payload && C == kGdbEscape) {
        state_ = State::Escaped;
        return std::nullopt;
      }
      // Excess bytes are dropped but the frame is still followed to its checksum, so its tail is
      // not taken for events between packets.
      if (payload_.size() >= kGdbMaxPayload) {
        overlong_ = true;
      } else {
        payload_.push_back(state_ == State::Escaped ? static_cast<char>(Byte ^ kGdbEscapeXor) : C);
      }
      state_ = State::Payload;
      return std::nullopt;
    case State::Checksum1:
      first_digit_ = C;
      state_ = State::Checksum2;
      return std::nullopt;
    case State::Checksum2: {
      // Set before the outcome is known, so that a rejected packet also leaves the reader ready
      // for the next one.
      state_ = State::Idle;
      const std::optional<uint8_t> High = HexDigit(first_digit_);
      const std::optional<uint8_t> Low = HexDigit(C);
      // Tested before the checksum, so an overlong packet is reported as such whatever its digits.
      if (overlong_) return GdbEvent{GdbEventKind::Overlong, {}};
      if (!High || !Low || static_cast<uint8_t>(*High << kNibbleBits | *Low) != sum_)
        return GdbEvent{GdbEventKind::BadChecksum, {}};
      return GdbEvent{GdbEventKind::Packet, std::move(payload_)};
    }
  }
  return std::nullopt;
}

// "OK" sums to 0x4F + 0x4B = 0x9A and gives "$OK#9a"; a lone "}" travels as "}]" with sum 0xDA; an
// empty payload gives "$#00".
std::string FrameGdbPacket(std::string_view Payload) {
  std::string Out(1, kGdbPacketStart);
  uint8_t Sum = 0;
  for (char C : Payload) {
    if (MustEscape(C)) {
      Out.push_back(kGdbEscape);
      Sum = static_cast<uint8_t>(Sum + static_cast<uint8_t>(kGdbEscape));
      C = static_cast<char>(static_cast<uint8_t>(C) ^ kGdbEscapeXor);
    }
    Out.push_back(C);
    Sum = static_cast<uint8_t>(Sum + static_cast<uint8_t>(C));
  }
  Out.push_back(kGdbChecksumMark);
  Out.push_back(kHexDigits[Sum >> kNibbleBits]);
  Out.push_back(kHexDigits[Sum & kNibbleMask]);
  return Out;
}

std::string GdbHex(std::span<const uint8_t> Bytes) {
  std::string Out;
  Out.reserve(Bytes.size() * 2);
  for (uint8_t B : Bytes) {
    Out.push_back(kHexDigits[B >> kNibbleBits]);
    Out.push_back(kHexDigits[B & kNibbleMask]);
  }
  return Out;
}

// Empty text yields an empty string, not nullopt.
std::optional<std::string> GdbUnhex(std::string_view Text) {
  if (Text.size() % 2 != 0) return std::nullopt;
  std::string Out;
  Out.reserve(Text.size() / 2);
  for (size_t I = 0; I < Text.size(); I += 2) {
    const std::optional<uint8_t> High = HexDigit(Text[I]);
    const std::optional<uint8_t> Low = HexDigit(Text[I + 1]);
    if (!High || !Low) return std::nullopt;
    Out.push_back(static_cast<char>(*High << kNibbleBits | *Low));
  }
  return Out;
}

// Sixteen digits fill 64 bits exactly, so the shift never loses any; leading zeros count towards
// the limit.
std::optional<uint64_t> GdbHexNumber(std::string_view Text) {
  if (Text.empty() || Text.size() > kMaxHexNumberDigits) return std::nullopt;
  uint64_t Value = 0;
  for (char C : Text) {
    const std::optional<uint8_t> Digit = HexDigit(C);
    if (!Digit) return std::nullopt;
    Value = Value << kNibbleBits | *Digit;
  }
  return Value;
}

}  // namespace peim::emu
