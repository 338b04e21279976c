/*
 * Turns one packet payload into a reply text and a decision on how the run goes on; framing,
 * sending and resuming are left to the caller. Handle picks the command by its first letter, the
 * parsing helpers read its hex fields, and registers and memory are reached through target_.
 * Malformed requests mostly give E01, refused accesses E14, and commands that are not offered an
 * empty reply. Between packets the session keeps only the breakpoint set and the last stop reply.
 * The XML description, the register number constants and RegisterSize describe one layout and must
 * change together.
 */
#include "gdb_session.h"

#include <array>
#include <cstdio>
#include <string>

#include "gdb_packet.h"

namespace peim::emu {
namespace {

// A register without a regnum takes the number after the previous one, so the order here must
// match the kGdb constants: rax is 0, rip 16, eflags 17, st0 24, fctrl 32, xmm0 40 and mxcsr 56.
// Each bitsize must agree with RegisterSize, or gdb would split the "g" reply at the wrong places.
constexpr std::string_view kTargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>i386:x86-64</architecture>\n"
    "<feature name=\"org.gnu.gdb.i386.core\">\n"
    "<reg name=\"rax\" bitsize=\"64\" type=\"int64\" regnum=\"0\"/>\n"
    "<reg name=\"rbx\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"rcx\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"rdx\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"rsi\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"rdi\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"rbp\" bitsize=\"64\" type=\"data_ptr\"/>\n"
    "<reg name=\"rsp\" bitsize=\"64\" type=\"data_ptr\"/>\n"
    "<reg name=\"r8\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"r9\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"r10\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"r11\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"r12\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"r13\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"r14\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"r15\" bitsize=\"64\" type=\"int64\"/>\n"
    "<reg name=\"rip\" bitsize=\"64\" type=\"code_ptr\"/>\n"
    "<reg name=\"eflags\" bitsize=\"32\" type=\"int32\"/>\n"
    "<reg name=\"cs\" bitsize=\"32\" type=\"int32\"/>\n"
    "<reg name=\"ss\" bitsize=\"32\" type=\"int32\"/>\n"
    "<reg name=\"ds\" bitsize=\"32\" type=\"int32\"/>\n"
    "<reg name=\"es\" bitsize=\"32\" type=\"int32\"/>\n"
    "<reg name=\"fs\" bitsize=\"32\" type=\"int32\"/>\n"
    "<reg name=\"gs\" bitsize=\"32\" type=\"int32\"/>\n"
    "<reg name=\"st0\" bitsize=\"80\" type=\"i387_ext\"/>\n"
    "<reg name=\"st1\" bitsize=\"80\" type=\"i387_ext\"/>\n"
    "<reg name=\"st2\" bitsize=\"80\" type=\"i387_ext\"/>\n"
    "<reg name=\"st3\" bitsize=\"80\" type=\"i387_ext\"/>\n"
    "<reg name=\"st4\" bitsize=\"80\" type=\"i387_ext\"/>\n"
    "<reg name=\"st5\" bitsize=\"80\" type=\"i387_ext\"/>\n"
    "<reg name=\"st6\" bitsize=\"80\" type=\"i387_ext\"/>\n"
    "<reg name=\"st7\" bitsize=\"80\" type=\"i387_ext\"/>\n"
    "<reg name=\"fctrl\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
    "<reg name=\"fstat\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
    "<reg name=\"ftag\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
    "<reg name=\"fiseg\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
    "<reg name=\"fioff\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
    "<reg name=\"foseg\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
    "<reg name=\"fooff\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
    "<reg name=\"fop\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
    "</feature>\n"
    "<feature name=\"org.gnu.gdb.i386.sse\">\n"
    "<reg name=\"xmm0\" bitsize=\"128\" type=\"uint128\" regnum=\"40\"/>\n"
    "<reg name=\"xmm1\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm2\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm3\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm4\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm5\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm6\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm7\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm8\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm9\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm10\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm11\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm12\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm13\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm14\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"xmm15\" bitsize=\"128\" type=\"uint128\"/>\n"
    "<reg name=\"mxcsr\" bitsize=\"32\" type=\"int\" group=\"vector\"/>\n"
    "</feature>\n"
    "</target>\n";

constexpr std::string_view kTargetXmlAnnex = "qXfer:features:read:target.xml:";
constexpr size_t kX87RegisterBytes = 10;
constexpr size_t kXmmRegisterBytes = 16;
constexpr size_t kWideRegisterBytes = 8;
constexpr size_t kNarrowRegisterBytes = 4;
constexpr uint64_t kFctrlReset = 0x37F;   // x87 control word after FNINIT
constexpr uint64_t kMxcsrReset = 0x1F80;  // MXCSR after reset
constexpr size_t kFctrlNumber = kGdbFirstX87Control;
constexpr int kExitStatusMask = 0xFF;

const std::string kError = "E01";     // malformed request
const std::string kNoAccess = "E14";  // memory or register out of reach (EFAULT)
const std::string kOk = "OK";

// The size in bytes that a register takes in a packet. The tests climb through the number ranges,
// so each needs only an upper bound: 16 (rip) gives 8, 17 (eflags) 4, 24 (st0) 10, 40 (xmm0) 16
// and 56 (mxcsr) 4.
size_t RegisterSize(size_t Number) {
  if (Number < kGdbEflags) return kWideRegisterBytes;
  if (Number < kGdbFirstX87) return kNarrowRegisterBytes;
  if (Number < kGdbFirstX87Control) return kX87RegisterBytes;
  if (Number < kGdbFirstXmm) return kNarrowRegisterBytes;
  if (Number < kGdbMxcsr) return kXmmRegisterBytes;
  return kNarrowRegisterBytes;
}

// Writes the lowest byte first: 0x37F in 4 bytes becomes 7F 03 00 00. Size must not exceed 16, the
// length of the array. The loop ends after 8 bytes, because shifting a 64-bit value by 64 or more
// is undefined; further bytes stay zero.
std::string LittleEndian(uint64_t Value, size_t Size) {
  std::array<uint8_t, kXmmRegisterBytes> Bytes{};
  for (size_t I = 0; I < Size && I < sizeof(Value); ++I) Bytes[I] = static_cast<uint8_t>(Value >> (8 * I));
  return GdbHex(std::span(Bytes).first(Size));
}

// The inverse of LittleEndian for 1 to 8 bytes: 00 10 gives 0x1000. Bad hex, an empty text or more
// than 8 bytes gives nullopt.
std::optional<uint64_t> FromLittleEndian(std::string_view Hex) {
  const std::optional<std::string> Bytes = GdbUnhex(Hex);
  if (!Bytes || Bytes->empty() || Bytes->size() > sizeof(uint64_t)) return std::nullopt;
  uint64_t Value = 0;
  for (size_t I = 0; I < Bytes->size(); ++I) Value |= uint64_t{static_cast<uint8_t>((*Bytes)[I])} << (8 * I);
  return Value;
}

// "ADDR,LENGTH" (and what follows a ':' when Rest is given).
bool AddressAndLength(std::string_view Text, uint64_t& Address, uint64_t& Length, std::string_view* Rest) {
  const size_t Comma = Text.find(',');
  if (Comma == std::string_view::npos) return false;
  std::string_view LengthText = Text.substr(Comma + 1);
  // When Rest is given the colon is required: "1000,2:abcd" gives address 0x1000, length 2 and
  // Rest "abcd".
  if (Rest != nullptr) {
    const size_t Colon = LengthText.find(':');
    if (Colon == std::string_view::npos) return false;
    *Rest = LengthText.substr(Colon + 1);
    LengthText = LengthText.substr(0, Colon);
  }
  const std::optional<uint64_t> A = GdbHexNumber(Text.substr(0, Comma));
  const std::optional<uint64_t> L = GdbHexNumber(LengthText);
  // Both numbers are checked before either is stored, so a failure leaves Address and Length
  // unchanged.
  if (!A || !L) return false;
  Address = *A;
  Length = *L;
  return true;
}

}  // namespace

std::string_view GdbTargetDescription() { return kTargetXml; }

// Segv (11) gives "T0bthread:1;". Trap with Breakpoint set gives "T05swbreak:;thread:1;", which is
// 21 characters and fits the buffer. Thread 1 is the same one that the thread queries report.
std::string GdbSession::StopReply(GdbSignal Signal, bool Breakpoint) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "T%02x%sthread:1;", static_cast<unsigned>(Signal), Breakpoint ? "swbreak:;" : "");
  return Text;
}

std::string GdbSession::ExitReply(int Status) {
  char Text[8];
  // The mask keeps the status to two hex digits, also for a negative one: 0 gives "W00", -1 gives
  // "Wff".
  std::snprintf(Text, sizeof(Text), "W%02x", static_cast<unsigned>(Status & kExitStatusMask));
  return Text;
}

// Numbers below 24 come from the target. The others are constants: fctrl and mxcsr have nonzero
// reset values, and the rest read as zeros, two digits a byte, so st0 is 20 zeros.
std::string GdbSession::RegisterBytes(size_t Number) {
  const size_t Size = RegisterSize(Number);
  if (Number < kGdbFirstX87) return LittleEndian(target_.ReadRegister(Number), Size);
  if (Number == kFctrlNumber) return LittleEndian(kFctrlReset, Size);
  if (Number == kGdbMxcsr) return LittleEndian(kMxcsrReset, Size);
  return std::string(Size * 2, '0');
}

// The registers follow each other without separators, so gdb finds each one by the sizes of those
// before it. The whole reply is 536 bytes, or 1072 digits.
std::string GdbSession::ReadRegisters() {
  std::string Out;
  for (size_t Number = 0; Number < kGdbRegisters; ++Number) Out += RegisterBytes(Number);
  return Out;
}

std::string GdbSession::ReadOneRegister(std::string_view Arguments) {
  const std::optional<uint64_t> Number = GdbHexNumber(Arguments);
  if (!Number) return kError;
  if (*Number >= kGdbRegisters) return kNoAccess;
  return RegisterBytes(static_cast<size_t>(*Number));
}

// Takes "NUMBER=VALUE" with the number in hex: "10=0010000000000000" sets register 16, rip, to
// 0x1000.
std::string GdbSession::WriteOneRegister(std::string_view Arguments) {
  const size_t Equals = Arguments.find('=');
  if (Equals == std::string_view::npos) return kError;
  const std::optional<uint64_t> Number = GdbHexNumber(Arguments.substr(0, Equals));
  const std::string_view Hex = Arguments.substr(Equals + 1);
  if (!Number || !GdbUnhex(Hex)) return kError;
  // Tested before the conversion, which takes at most 8 bytes: a well-formed write to xmm0 is thus
  // answered as out of reach, not as malformed.
  if (*Number >= kGdbFirstX87 || Hex.size() != RegisterSize(static_cast<size_t>(*Number)) * 2) return kNoAccess;
  const std::optional<uint64_t> Value = FromLittleEndian(Hex);
  if (!Value) return kError;
  return target_.WriteRegister(static_cast<size_t>(*Number), *Value) ? kOk : kNoAccess;
}

std::string GdbSession::WriteRegisters(std::string_view Arguments) {
  // Only the registers the target holds are taken; the x87 and SSE part that
  // follows must be as it reads (reset).
  size_t Offset = 0;
  std::array<uint64_t, kGdbFirstX87> Values{};
  // All values are parsed before the first is written, so a short or malformed packet changes no
  // register. Registers 0 to 23 take 164 bytes, or 328 digits.
  for (size_t Number = 0; Number < kGdbFirstX87; ++Number) {
    const size_t Digits = RegisterSize(Number) * 2;
    if (Arguments.size() < Offset + Digits) return kError;
    const std::optional<uint64_t> Value = FromLittleEndian(Arguments.substr(Offset, Digits));
    if (!Value) return kError;
    Values[Number] = *Value;
    Offset += Digits;
  }
  for (size_t Number = 0; Number < kGdbFirstX87; ++Number) {
    // Unchanged registers are skipped, because "G" carries the whole set even when one value
    // differs, and a target may refuse some of them, as the server's does for the segments and for
    // RIP at a fault.
    if (target_.ReadRegister(Number) != Values[Number] && !target_.WriteRegister(Number, Values[Number]))
      return kNoAccess;
  }
  return kOk;
}

std::string GdbSession::ReadMemory(std::string_view Arguments) {
  uint64_t Address = 0;
  uint64_t Length = 0;
  if (!AddressAndLength(Arguments, Address, Length, nullptr)) return kError;
  // Bounds the buffer before it is allocated, as the length comes from the client.
  if (Length > kGdbMaxMemoryAccess) return kError;
  std::string Bytes(static_cast<size_t>(Length), '\0');
  std::span<uint8_t> Out(reinterpret_cast<uint8_t*>(Bytes.data()), Bytes.size());
  if (!target_.ReadMemory(Address, Out)) return kNoAccess;
  return GdbHex(Out);
}

std::string GdbSession::WriteMemory(std::string_view Arguments) {
  uint64_t Address = 0;
  uint64_t Length = 0;
  std::string_view Hex;
  if (!AddressAndLength(Arguments, Address, Length, &Hex)) return kError;
  const std::optional<std::string> Bytes = GdbUnhex(Hex);
  // The stated length must match the data: "1000,2:abcd" writes AB CD at 0x1000, while a length of
  // 3 with the same digits is an error.
  if (!Bytes || Bytes->size() != Length || Length > kGdbMaxMemoryAccess) return kError;
  std::span<const uint8_t> In(reinterpret_cast<const uint8_t*>(Bytes->data()), Bytes->size());
  return target_.WriteMemory(Address, In) ? kOk : kNoAccess;
}

std::string GdbSession::Breakpoint(std::string_view Packet) {
  // "Z0,ADDR,KIND" / "z0,ADDR,KIND": software breakpoints only; the others
  // (hardware, watchpoints) are not offered (an empty reply).
  if (Packet.size() < 2 || Packet[1] != '0') return "";
  if (Packet.size() < 3 || Packet[2] != ',') return kError;
  uint64_t Address = 0;
  uint64_t Kind = 0;
  const std::string_view Arguments = Packet.substr(3);
  const size_t Semicolon = Arguments.find(';');  // conditions, not offered: ignored
  if (!AddressAndLength(Arguments.substr(0, Semicolon), Address, Kind, nullptr)) return kError;
  uint8_t Probe = 0;
  // Reading one byte shows whether the address is in reach. Guest memory is not patched: the
  // server looks up each instruction's address in the set, so memory reads still show the image's
  // own bytes. Kind must parse but is not used.
  if (!target_.ReadMemory(Address, std::span(&Probe, 1))) return kNoAccess;
  // Repeats do no harm: adding an address twice or removing an absent one also answers OK.
  if (Packet[0] == 'Z') {
    breakpoints_.insert(Address);
  } else {
    breakpoints_.erase(Address);
  }
  return kOk;
}

std::string GdbSession::Query(std::string_view Packet) {
  if (Packet.starts_with("qSupported")) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), "PacketSize=%zx;qXfer:features:read+;swbreak+;vContSupported+", kGdbMaxPayload);
    return Text;
  }
  if (Packet == "qAttached") return "1";
  // The one thread has number 1. The first list query names it, and "l" ends the list at the next.
  if (Packet == "qC") return "QC1";
  if (Packet == "qfThreadInfo") return "m1";
  if (Packet == "qsThreadInfo") return "l";
  if (Packet.starts_with(kTargetXmlAnnex)) {
    uint64_t Offset = 0;
    uint64_t Length = 0;
    if (!AddressAndLength(Packet.substr(kTargetXmlAnnex.size()), Offset, Length, nullptr)) return kError;
    // One byte of the payload is needed for the "l" or "m" in front of the data.
    if (Length > kGdbMaxPayload - 1) Length = kGdbMaxPayload - 1;
    if (Offset >= kTargetXml.size()) return "l";
    const std::string_view Part = kTargetXml.substr(static_cast<size_t>(Offset), static_cast<size_t>(Length));
    // "m" tells gdb to ask again at a higher offset, "l" that the end is reached. A request
    // "0,100" that is not shortened gives "m" and 256 characters, and the next one starts at
    // offset 100 in hex.
    return (Offset + Part.size() >= kTargetXml.size() ? "l" : "m") + std::string(Part);
  }
  if (Packet.starts_with("qXfer:")) return "E00";  // no other object
  return "";
}

GdbOutcome GdbSession::VerbosePacket(std::string_view Packet) {
  if (Packet == "vCont?") return {"vCont;c;C;s;S", GdbResume::None};
  if (Packet.starts_with("vCont;")) {
    // The first action decides: one thread, so "c", "s" and their signal forms.
    const char Action = Packet.size() > 6 ? Packet[6] : '\0';
    // Packet[6] is the letter after "vCont;", so "vCont;s:1;c" steps. There is no reply yet: the
    // next stop reply answers the packet.
    if (Action == 'c' || Action == 'C') return {std::nullopt, GdbResume::Continue};
    if (Action == 's' || Action == 'S') return {std::nullopt, GdbResume::Step};
    return {kError, GdbResume::None};
  }
  if (Packet.starts_with("vKill")) return {kOk, GdbResume::Kill};
  return {"", GdbResume::None};  // vMustReplyEmpty and every other v packet
}

GdbOutcome GdbSession::Handle(std::string_view Packet) {
  // Has to come first, as substr(1) throws on an empty view.
  if (Packet.empty()) return {"", GdbResume::None};
  const std::string_view Arguments = Packet.substr(1);
  switch (Packet[0]) {
    case '?':
      return {stop_, GdbResume::None};
    case 'g':
      return {ReadRegisters(), GdbResume::None};
    case 'G':
      return {WriteRegisters(Arguments), GdbResume::None};
    case 'p':
      return {ReadOneRegister(Arguments), GdbResume::None};
    case 'P':
      return {WriteOneRegister(Arguments), GdbResume::None};
    case 'm':
      return {ReadMemory(Arguments), GdbResume::None};
    case 'M':
      return {WriteMemory(Arguments), GdbResume::None};
    case 'Z':
    case 'z':
      return {Breakpoint(Packet), GdbResume::None};
    case 'c':
    case 'C':
      // Resuming elsewhere ("c ADDR") is not offered: the run goes on where it stopped.
      return {Arguments.empty() || Packet[0] == 'C' ? std::nullopt : std::optional<std::string>(kError),
              Arguments.empty() || Packet[0] == 'C' ? GdbResume::Continue : GdbResume::None};
    case 's':
    case 'S':
      return {Arguments.empty() || Packet[0] == 'S' ? std::nullopt : std::optional<std::string>(kError),
              Arguments.empty() || Packet[0] == 'S' ? GdbResume::Step : GdbResume::None};
    case 'D':
      // The OK is for the caller to send before it closes the connection; "k" below has no reply
      // at all.
      return {kOk, GdbResume::Detach};
    case 'k':
      return {std::nullopt, GdbResume::Kill};
    // With a single thread, selecting one (H) or asking whether it is alive (T) succeeds whatever
    // number is given.
    case 'H':
    case 'T':
      return {kOk, GdbResume::None};
    case 'q':
      return {Query(Packet), GdbResume::None};
    case 'v':
      return VerbosePacket(Packet);
    default:
      return {"", GdbResume::None};  // not offered
  }
}

}  // namespace peim::emu
