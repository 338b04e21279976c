// Fuzzes the GDB server's packet reader and command session: the input is
// the byte stream a client sends. Each event the reader hands out is served
// by the session on a plain target (64 bytes of memory at a fixed address,
// 24 registers), as the server serves it on the emulated CPU.
// Checked on every input: a packet read frames back (FrameGdbPacket) into the
// very same packet; every reply frames into a packet that reads back as the
// reply; the target's memory is only touched inside its bytes, a read out of
// them is refused, a read inside returns exactly its bytes in hex; a register
// written with "P" reads back with "p" as written.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "emu/gdb_packet.h"
#include "emu/gdb_session.h"
#include "fuzz/fuzz_check.h"

namespace {

using peim::emu::FrameGdbPacket;
using peim::emu::GdbEvent;
using peim::emu::GdbEventKind;
using peim::emu::GdbPacketReader;
using peim::emu::GdbSession;
using peim::emu::GdbTarget;

constexpr uint64_t kMemoryBase = 0x1000;
constexpr size_t kMemorySize = 64;
constexpr size_t kTargetRegisters = 24;

class PlainTarget : public GdbTarget {
 public:
  uint64_t ReadRegister(size_t Number) override {
    FUZZ_REQUIRE(Number < kTargetRegisters);
    return registers[Number];
  }
  bool WriteRegister(size_t Number, uint64_t Value) override {
    FUZZ_REQUIRE(Number < kTargetRegisters);
    registers[Number] = Value;
    return true;
  }
  bool ReadMemory(uint64_t Address, std::span<uint8_t> Out) override {
    if (!Inside(Address, Out.size())) return false;
    std::memcpy(Out.data(), memory.data() + (Address - kMemoryBase), Out.size());
    return true;
  }
  bool WriteMemory(uint64_t Address, std::span<const uint8_t> Bytes) override {
    if (!Inside(Address, Bytes.size())) return false;
    std::memcpy(memory.data() + (Address - kMemoryBase), Bytes.data(), Bytes.size());
    return true;
  }
  static bool Inside(uint64_t Address, size_t Length) {
    return Address >= kMemoryBase && Length <= kMemorySize && Address - kMemoryBase <= kMemorySize - Length;
  }
  std::array<uint64_t, kTargetRegisters> registers{};
  std::array<uint8_t, kMemorySize> memory{};
};

// The one packet that Framed reads back as, or nullopt.
std::optional<std::string> ReadBack(const std::string& Framed) {
  GdbPacketReader Reader;
  std::optional<std::string> Packet;
  for (char C : Framed) {
    std::optional<GdbEvent> Event = Reader.Feed(static_cast<uint8_t>(C));
    if (!Event) continue;
    if (Event->Kind != GdbEventKind::Packet || Packet) return std::nullopt;
    Packet = std::move(Event->Payload);
  }
  return Packet;
}

// "mADDR,LEN" within the memory: the reply must be those bytes in hex.
void CheckMemoryRead(const PlainTarget& Target, const std::string& Packet, const std::string& Reply) {
  // Only the plain form: hex digits, a comma, hex digits (no blanks, signs or 0x).
  const size_t Comma = Packet.find(',');
  if (Packet.empty() || Packet[0] != 'm' || Comma == std::string::npos) return;
  const std::string AddressText = Packet.substr(1, Comma - 1);
  const std::string LengthText = Packet.substr(Comma + 1);
  auto PlainHex = [](const std::string& Text) {
    return !Text.empty() && Text.size() <= 16 && Text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  };
  if (!PlainHex(AddressText) || !PlainHex(LengthText)) return;
  const unsigned long long Address = std::stoull(AddressText, nullptr, 16);
  const unsigned long long Length = std::stoull(LengthText, nullptr, 16);
  if (Length == 0 || Length > peim::emu::kGdbMaxMemoryAccess) return;
  if (!PlainTarget::Inside(Address, Length)) {
    FUZZ_REQUIRE(Reply.starts_with("E"));
    return;
  }
  std::string Want;
  char Hex[3];
  for (size_t I = 0; I < Length; ++I) {
    std::snprintf(Hex, sizeof(Hex), "%02x", Target.memory[Address - kMemoryBase + I]);
    Want += Hex;
  }
  FUZZ_REQUIRE(Reply == Want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  PlainTarget Target;
  for (size_t I = 0; I < kMemorySize; ++I) Target.memory[I] = static_cast<uint8_t>(I * 7);
  GdbSession Session(Target);
  GdbPacketReader Reader;
  for (size_t I = 0; I < Size; ++I) {
    std::optional<GdbEvent> Event = Reader.Feed(Data[I]);
    if (!Event || Event->Kind != GdbEventKind::Packet) continue;
    const std::string Packet = std::move(Event->Payload);
    FUZZ_REQUIRE(Packet.size() <= peim::emu::kGdbMaxPayload);
    FUZZ_REQUIRE(ReadBack(FrameGdbPacket(Packet)) == Packet);
    const peim::emu::GdbOutcome Outcome = Session.Handle(Packet);
    if (!Outcome.Reply) continue;
    FUZZ_REQUIRE(ReadBack(FrameGdbPacket(*Outcome.Reply)) == *Outcome.Reply);
    CheckMemoryRead(Target, Packet, *Outcome.Reply);
    if (Packet.starts_with("P") && *Outcome.Reply == "OK") {
      const std::string Number = Packet.substr(1, Packet.find('=') - 1);
      const std::string Written = Packet.substr(Packet.find('=') + 1);
      const std::optional<std::string> Read = Session.Handle("p" + Number).Reply;
      FUZZ_REQUIRE(Read.has_value());
      std::string Lower = Written;
      for (char& C : Lower) C = static_cast<char>(C >= 'A' && C <= 'F' ? C - 'A' + 'a' : C);
      FUZZ_REQUIRE(*Read == Lower);
    }
  }
  return 0;
}
