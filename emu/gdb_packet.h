// The framing of the GDB remote serial protocol: "$payload#cc" packets with a
// modulo-256 checksum in two hex digits, "}" escapes, "+"/"-" acknowledgements
// and the interrupt byte 0x03. The reader takes bytes as they arrive from the
// connection and hands out whole events; it never grows past one packet.
#ifndef PEIM_EMU_GDB_PACKET_H_
#define PEIM_EMU_GDB_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace peim::emu {

// The largest payload taken (and announced in qSupported as PacketSize).
constexpr size_t kGdbMaxPayload = 4096;
constexpr char kGdbPacketStart = '$';
constexpr char kGdbChecksumMark = '#';
constexpr char kGdbEscape = '}';
constexpr uint8_t kGdbEscapeXor = 0x20;
constexpr char kGdbRunLength = '*';
constexpr char kGdbAck = '+';
constexpr char kGdbNack = '-';
constexpr uint8_t kGdbInterrupt = 0x03;

enum class GdbEventKind : uint8_t {
  Packet,       // a whole packet with a good checksum: Payload holds it, unescaped
  BadChecksum,  // a whole packet whose checksum is wrong (or not hex): to be answered "-"
  Overlong,     // a packet longer than kGdbMaxPayload: dropped, answered "-"
  Interrupt,    // 0x03 outside a packet
  Ack,
  Nack,
};

struct GdbEvent {
  GdbEventKind Kind = GdbEventKind::Packet;
  std::string Payload;
};

class GdbPacketReader {
 public:
  // Takes one byte; an event when it completes one.
  std::optional<GdbEvent> Feed(uint8_t Byte);

 private:
  enum class State : uint8_t { Idle, Payload, Escaped, Checksum1, Checksum2 };
  State state_ = State::Idle;
  std::string payload_;
  uint8_t sum_ = 0;
  bool overlong_ = false;
  char first_digit_ = 0;
};

// "$payload#cc" with the characters that must be escaped escaped.
std::string FrameGdbPacket(std::string_view Payload);

// Hex text of bytes ("0a1b"), and back (nullopt on an odd length or a bad digit).
std::string GdbHex(std::span<const uint8_t> Bytes);
std::optional<std::string> GdbUnhex(std::string_view Text);
// A hexadecimal number of at most 16 digits (nullopt otherwise).
std::optional<uint64_t> GdbHexNumber(std::string_view Text);

}  // namespace peim::emu

#endif  // PEIM_EMU_GDB_PACKET_H_
