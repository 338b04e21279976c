/*
 * Answers a module's seed request in place, as the engine behind the HECI control PPI. A call
 * enters through the assembly member, which sets the return address aside and calls SendWithAck;
 * that packs the arguments and runs Serve on the host stack. Serve finds the engine, copies the
 * request, has Judge compare the call with the documented one, picks Respond or RespondMalformed,
 * and records the call. It then sets the register image that the assembly loads before returning.
 * That image, the return address and the list of live engines are shared by every Csme, so calls
 * must not overlap.
 */
#include "csme.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host/host_stack.h"
#include "seed_watch.h"

// The HECI PPI member as the module calls it: SendWithAck, then RCX, RDX,
// R8-R11 loaded from peim_sim_csme_registers, then back to the caller. The
// return address is kept aside so that the work runs on an identical stack
// (its nine stack arguments where the caller put them).
extern "C" {
// Element order is fixed by the assembly below, which reads offsets 0 to 40 as RCX, RDX, R8, R9,
// R10 and R11.
[[gnu::visibility("hidden")]] peim::sim::VolatileRegisters peim_sim_csme_registers;
// A single slot: a second call entered before the first returns would overwrite it and send the
// first to the wrong place.
[[gnu::visibility("hidden")]] uint64_t peim_sim_csme_return_address;
// Going through a pointer with C linkage lets the assembly reach the C++ member without spelling
// its mangled name.
[[gnu::visibility("hidden")]] EFI_STATUS EFIAPI (*peim_sim_csme_work)(HECI_CONTROL_PPI*, UINTN, UINTN, UINTN, UINT8,
                                                                      UINT8, UINT8, void*, UINT32, void*, UINT32*,
                                                                      UINT64, UINT64) = &peim::sim::Csme::SendWithAck;
EFI_STATUS EFIAPI peim_sim_csme_send_with_ack(HECI_CONTROL_PPI*, UINTN, UINTN, UINTN, UINT8, UINT8, UINT8, void*,
                                              UINT32, void*, UINT32*, UINT64, UINT64);
}

// Popping the return address lets callq push its own into the same slot, so SendWithAck finds its
// stack arguments at the usual offsets. When it returns, the stack pointer is already where a
// plain ret would leave it, which is why a jump finishes the call. The jump goes through memory
// because R11 by then holds its final value. RAX is not touched after the call and carries the
// status.
asm(R"(
        .text
        .globl  peim_sim_csme_send_with_ack
        .hidden peim_sim_csme_send_with_ack
        .type   peim_sim_csme_send_with_ack, @function
peim_sim_csme_send_with_ack:
        popq    %r11
        movq    %r11, peim_sim_csme_return_address(%rip)
        callq   *peim_sim_csme_work(%rip)
        movq    peim_sim_csme_registers+0(%rip), %rcx
        movq    peim_sim_csme_registers+8(%rip), %rdx
        movq    peim_sim_csme_registers+16(%rip), %r8
        movq    peim_sim_csme_registers+24(%rip), %r9
        movq    peim_sim_csme_registers+32(%rip), %r10
        movq    peim_sim_csme_registers+40(%rip), %r11
        jmpq    *peim_sim_csme_return_address(%rip)
        .size   peim_sim_csme_send_with_ack, .-peim_sim_csme_send_with_ack
)");

namespace peim::sim {

// Written out from the engine's documentation, not taken from the module's
// headers: a wrong constant in the module must show as a difference.
const std::array<uint8_t, kDocumentedRequestSize> kDocumentedRequest = {
    0xF0, 0x23, 0x00, 0x00,              // header: group 0xF0, command 0x23
    0x01, 0x01, 0x4F, 0x00, 0x00, 0x00,  // request block bytes 0 to 5, then 48 zero bytes
};
// The spare element 0 lets Judge index by argument number. The zeros at 8, 10 and 11 are
// placeholders that Judge skips; the zeros at 2 to 4, 6, 12 and 13 are real expected values.
const std::array<uint64_t, kSendWithAckArguments + 1> kDocumentedArguments = {
    0,         // (unused)
    0,         // 1: This
    0,  0, 0,  // 2 to 4
    3,  0, 7,  // 5 to 7, 8-bit
    0,         // 8: RequestMessage
    59,        // 9: bytes to send
    0,  0,     // 10, 11: ResponseBuffer, ResponseLength
    0,  0,     // 12, 13
};

namespace {

constexpr uint32_t kDocumentedResponseCapacity = 78;  // *ResponseLength on entry
constexpr uint32_t kHeaderOnlyCount = 4;              // an answer without payload

// Digits is a minimum width padded with zeros: 5 gives "0x5" by default and "0x05" with Digits 2.
// The longest result, 18 characters and the terminator, fits in Text.
std::string HexValue(uint64_t Value, int Digits = 0) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string ArgumentName(size_t Number) { return "SendWithAck argument " + std::to_string(Number); }

constexpr uint32_t kResponseHeader = kSeedRequestHeader | kSeedHeaderResponseFlag;  // 0x0000A3F0
// Differs from the valid header in the command field only: 0x0000A4F0 against 0x0000A3F0.
constexpr uint32_t kOtherCommandHeader = (0x24U << kSeedCommandShift) | kSeedGroup | kSeedHeaderResponseFlag;
// The result is the top byte, so this is 0x0100A3F0: right command and response flag, but a
// failure.
constexpr uint32_t kNonZeroResultHeader = kResponseHeader | 0x01000000U;
// Gives 0x00ABA312: command 0x23, bit 15 and the zero result survive, and only bits the module
// does not examine change.
constexpr uint32_t kOtherGroupBitsHeader = (kResponseHeader & ~kSeedHeaderGroupMask) | 0x00AB0012U;
// 4 header bytes and 36 of the 74 material bytes.
constexpr size_t kPartialBytes = 40;  // header and part of the payload

struct BehaviourName {
  CsmeBehaviour Behaviour;
  const char* Name;
};
// Both name lookups scan this table, so a new behaviour needs a row here or it prints as "unknown"
// and cannot be selected by name.
constexpr BehaviourName kBehaviourNames[] = {
    {CsmeBehaviour::Normal, "normal"},
    {CsmeBehaviour::ErrorStatus, "error-status"},
    {CsmeBehaviour::WarningStatus, "warning-status"},
    {CsmeBehaviour::ResponseFlagClear, "response-flag-clear"},
    {CsmeBehaviour::OtherCommand, "other-command"},
    {CsmeBehaviour::NonZeroResult, "nonzero-result"},
    {CsmeBehaviour::OtherGroupBits, "other-group-bits"},
    {CsmeBehaviour::ShortResponse, "short-response"},
    {CsmeBehaviour::PartialThenError, "partial-then-error"},
    {CsmeBehaviour::ByteLoopCopy, "byte-loop-copy"},
    {CsmeBehaviour::SeedInRegisters, "seed-in-registers"},
};

// Copies in host byte order, which on x86 puts the group byte first: 0x0000A3F0 becomes F0 A3 00
// 00. memcpy also lets Buffer have any alignment.
void PutHeader(uint8_t* Buffer, uint32_t Header) { std::memcpy(Buffer, &Header, sizeof(Header)); }

}  // namespace

const char* CsmeBehaviourName(CsmeBehaviour Behaviour) {
  for (const auto& Entry : kBehaviourNames) {
    if (Entry.Behaviour == Behaviour) return Entry.Name;
  }
  return "unknown";
}

// The match is exact and case-sensitive. "unknown" has no row, so it does not convert back.
std::optional<CsmeBehaviour> CsmeBehaviourFromName(const std::string& Name) {
  for (const auto& Entry : kBehaviourNames) {
    if (Name == Entry.Name) return Entry.Behaviour;
  }
  return std::nullopt;
}

// The reference is to the shared image, so the next call on any engine changes what it shows; copy
// it to keep it.
const VolatileRegisters& Csme::RegistersOnReturn() { return peim_sim_csme_registers; }

// Compares the member's address, so it tells that some Csme supplied the PPI, not which one.
bool Csme::IsCsmePpi(const HECI_CONTROL_PPI* Ppi) {
  return Ppi != nullptr && Ppi->SendWithAck == &peim_sim_csme_send_with_ack;
}

// The engines alive, so that a call through a wrong This still finds its
// engine (and is judged) instead of following the wrong pointer.
static std::vector<Csme*>& LiveEngines() {
  // Holds plain pointers without owning them; the constructor adds an engine and the destructor
  // removes it. Being local, the vector exists before the first engine registers, even one with
  // static storage.
  static std::vector<Csme*> Engines;
  return Engines;
}

// This is only compared, never dereferenced. With no match the most recently constructed engine
// takes the call, and Judge then reports argument 1. Null comes back only when no engine is alive.
Csme* Csme::OwnerOf(const HECI_CONTROL_PPI* This) {
  for (Csme* Engine : LiveEngines()) {
    if (&Engine->ppi_.Ppi == This) return Engine;
  }
  return LiveEngines().empty() ? nullptr : LiveEngines().back();
}

Csme::~Csme() { std::erase(LiveEngines(), this); }

// The engine registers its own address, so it must stay where it was built, in line with the
// deleted copy operations. The default material counts up from 0xA0 to 0xE9, so each of the 74
// bytes is distinct and a misplaced one can be recognised.
Csme::Csme() : ppi_{{&peim_sim_csme_send_with_ack}, this} {
  LiveEngines().push_back(this);
  for (size_t I = 0; I < material_.size(); ++I) material_[I] = static_cast<uint8_t>(0xA0 + I);
}

// Ignores the configured behaviour but honours the unchecked bits: with 0x00AB0012 set, 0x0000A3F0
// keeps 0x0000A300 and becomes 0x00ABA312.
std::array<uint8_t, kSeedMessageSize> Csme::ValidResponse() const {
  std::array<uint8_t, kSeedMessageSize> Response{};
  PutHeader(Response.data(),
            unchecked_bits_ ? (kResponseHeader & ~kCsmeUncheckedHeaderMask) | *unchecked_bits_ : kResponseHeader);
  std::memcpy(Response.data() + 4, material_.data(), material_.size());
  return Response;
}

// Collects every difference rather than stopping at the first, and changes no engine state.
// ResponseLength is the same pointer as argument 11, passed typed so that the count behind it can
// be read.
std::vector<CsmeMismatch> Csme::Judge(const uint64_t (&Args)[13], const HECI_CONTROL_PPI* This,
                                      const std::vector<uint8_t>& Request, const UINT32* ResponseLength) {
  std::vector<CsmeMismatch> Out;
  auto Arg = [&](size_t Number) { return Args[Number - 1]; };
  if (Arg(kArgThis) != reinterpret_cast<uint64_t>(This)) {
    Out.push_back({ArgumentName(kArgThis), HexValue(Arg(kArgThis)),
                   "the PPI itself, " + HexValue(reinterpret_cast<uint64_t>(This))});
  }
  // Argument 9 is covered by this loop, so a request that is not 59 bytes long is reported here
  // and not by the byte comparison below.
  for (size_t Number = 2; Number <= kSendWithAckArguments; ++Number) {
    if (Number == kArgRequestMessage || Number == kArgResponseBuffer || Number == kArgResponseLength) continue;
    if (Arg(Number) != kDocumentedArguments[Number]) {
      Out.push_back({ArgumentName(Number), HexValue(Arg(Number)), HexValue(kDocumentedArguments[Number])});
    }
  }
  if (Arg(kArgRequestMessage) == 0) Out.push_back({ArgumentName(kArgRequestMessage), "null", "the request buffer"});
  // The exchange is in place, so both pointers must be equal. If both are null, only the request
  // buffer is reported.
  if (Arg(kArgResponseBuffer) != Arg(kArgRequestMessage)) {
    Out.push_back({ArgumentName(kArgResponseBuffer), HexValue(Arg(kArgResponseBuffer)),
                   "the request buffer, " + HexValue(Arg(kArgRequestMessage))});
  }
  if (ResponseLength == nullptr) {
    Out.push_back(
        {ArgumentName(kArgResponseLength), "null", "a count of " + std::to_string(kDocumentedResponseCapacity)});
  } else if (*ResponseLength != kDocumentedResponseCapacity) {
    Out.push_back({"the count at " + ArgumentName(kArgResponseLength), std::to_string(*ResponseLength),
                   std::to_string(kDocumentedResponseCapacity)});
  }
  // Stops at the shorter length so that neither side is read past its end. Each differing byte
  // gets its own entry.
  for (size_t I = 0; I < std::min(Request.size(), kDocumentedRequest.size()); ++I) {
    if (Request[I] != kDocumentedRequest[I]) {
      Out.push_back({"request byte " + std::to_string(I), HexValue(Request[I], 2), HexValue(kDocumentedRequest[I], 2)});
    }
  }
  return Out;
}

// As the engine answers a command it cannot serve: the header with the
// response flag and a failure result, no payload, count 4. The transport
// itself worked, so the status is EFI_SUCCESS. When the call itself is
// malformed (arguments, no buffer), the driver refuses it: EFI_DEVICE_ERROR,
// nothing written.
EFI_STATUS Csme::RespondMalformed(const CsmeCall& Call, uint8_t* Buffer, uint32_t* ResponseLength) {
  // Relies on the wording Judge gives to byte mismatches; change the prefix in both places
  // together. A wrong count or argument has another text and makes this false.
  const bool RequestOnly = std::all_of(Call.Mismatches.begin(), Call.Mismatches.end(),
                                       [](const CsmeMismatch& M) { return M.What.rfind("request byte ", 0) == 0; });
  if (!RequestOnly || Buffer == nullptr || ResponseLength == nullptr || Call.Request.size() < sizeof(uint32_t)) {
    return EFI_DEVICE_ERROR;
  }
  uint32_t Header = 0;
  std::memcpy(&Header, Call.Request.data(), sizeof(Header));
  // Echoes the group and command that were sent. A request with header 0x000023F0 and a bad byte 5
  // is answered with 0x8B00A3F0.
  Header = (Header & (kSeedHeaderGroupMask | kSeedHeaderCommandMask)) | kSeedHeaderResponseFlag |
           (static_cast<uint32_t>(kMalformedRequestResult) << 24);
  PutHeader(Buffer, Header);
  *ResponseLength = kHeaderOnlyCount;
  return EFI_SUCCESS;
}

// Arguments 5 to 7 are typed as 8-bit, so only their low byte reaches the array and leftovers in
// the upper part of the stack slot cannot cause a mismatch. The array keeps call order, argument N
// at index N - 1.
EFI_STATUS EFIAPI Csme::SendWithAck(HECI_CONTROL_PPI* This, UINTN Arg2, UINTN Arg3, UINTN Arg4, UINT8 Arg5, UINT8 Arg6,
                                    UINT8 Arg7, void* RequestMessage, UINT32 RequestLength, void* ResponseBuffer,
                                    UINT32* ResponseLength, UINT64 Arg12, UINT64 Arg13) {
  const uint64_t Args[13] = {reinterpret_cast<uint64_t>(This),
                             Arg2,
                             Arg3,
                             Arg4,
                             Arg5,
                             Arg6,
                             Arg7,
                             reinterpret_cast<uint64_t>(RequestMessage),
                             RequestLength,
                             reinterpret_cast<uint64_t>(ResponseBuffer),
                             reinterpret_cast<uint64_t>(ResponseLength),
                             Arg12,
                             Arg13};
  // Capturing by reference works because Args lives in this frame until Serve has returned.
  return host::OnHostStack([&] { return Serve(Args); });
}

EFI_STATUS Csme::Serve(const uint64_t (&Args)[13]) {
  auto* This = reinterpret_cast<HECI_CONTROL_PPI*>(Args[0]);
  auto* RequestMessage = reinterpret_cast<void*>(Args[7]);
  const auto RequestLength = static_cast<UINT32>(Args[8]);
  auto* ResponseBuffer = reinterpret_cast<void*>(Args[9]);
  auto* ResponseLength = reinterpret_cast<UINT32*>(Args[10]);
  Csme* Owner = OwnerOf(This);
  // Without an engine there is nowhere to record the call, and the register image keeps its
  // earlier contents.
  if (Owner == nullptr) return EFI_DEVICE_ERROR;
  Csme& Self = *Owner;
  NoteSeedMessageBuffer(RequestMessage);
  CsmeCall Call{};
  std::memcpy(Call.Args, Args, sizeof(Args));
  const auto* Request = static_cast<const uint8_t*>(RequestMessage);
  // The copy has to be made before any answer is written, since the response goes over these same
  // bytes.
  if (Request != nullptr) Call.Request.assign(Request, Request + RequestLength);
  // 0 also stands for a null pointer; argument 11 in Args tells the two apart.
  Call.ResponseLengthIn = ResponseLength != nullptr ? *ResponseLength : 0;

  // Judged against the engine's own PPI address, not the This that was passed, or a wrong This
  // would match itself.
  Call.Mismatches = Judge(Call.Args, &Self.ppi_.Ppi, Call.Request, ResponseLength);
  Call.RequestAccepted = Call.Mismatches.empty();
  if (Self.faults_ != nullptr) {
    for (const auto& Mismatch : Call.Mismatches) {
      Self.faults_->Record("csme-request", Mismatch.Text() + ": the CSME answers a malformed request, with no seed");
    }
  }
  Call.Status = Call.RequestAccepted
                    ? Self.Respond(Call, static_cast<uint8_t*>(ResponseBuffer), ResponseLength)
                    : Self.RespondMalformed(Call, static_cast<uint8_t*>(ResponseBuffer), ResponseLength);
  Call.ResponseLengthOut = ResponseLength != nullptr ? *ResponseLength : 0;
  // Kept aside because Call is moved from on the next line.
  const EFI_STATUS Status = Call.Status;
  Self.calls_.push_back(std::move(Call));
  // Straight from the material into the registers' place: no copy of the seed
  // in any frame.
  if (Self.LeavesSeedInRegisters()) {
    // Takes the first 48 material bytes, eight per register. With the default material RCX becomes
    // 0xA7A6A5A4A3A2A1A0.
    std::memcpy(peim_sim_csme_registers.data(), Self.material_.data(), sizeof(peim_sim_csme_registers));
  } else {
    // Clears what an earlier call may have left, so that its seed bytes do not show up again after
    // this one.
    peim_sim_csme_registers.fill(0);
  }
  return Status;
}

// Writes straight from the configured material into the module's buffer, so
// that no copy of the seed is left in a frame.
EFI_STATUS Csme::Respond(CsmeCall&, uint8_t* Buffer, uint32_t* ResponseLength) {
  // Reached only for an accepted call, so Judge has already ruled out a null Buffer or
  // ResponseLength. The override also serves the two behaviours that fail after a partial write.
  const EFI_STATUS ErrorStatus = status_override_.value_or(EFI_DEVICE_ERROR);
  if (behaviour_ == CsmeBehaviour::ErrorStatus) return ErrorStatus;

  uint32_t Header = kResponseHeader;
  switch (behaviour_) {
    case CsmeBehaviour::ResponseFlagClear:
      Header = kSeedRequestHeader;
      break;
    case CsmeBehaviour::OtherCommand:
      Header = kOtherCommandHeader;
      break;
    case CsmeBehaviour::NonZeroResult:
      Header = kNonZeroResultHeader;
      break;
    case CsmeBehaviour::OtherGroupBits:
      Header = kOtherGroupBitsHeader;
      break;
    default:
      break;
  }
  // Applied after the switch, so configured bits win over OtherGroupBits: with 0xF0 configured,
  // 0x00ABA312 turns back into 0x0000A3F0.
  if (unchecked_bits_) Header = (Header & ~kCsmeUncheckedHeaderMask) | *unchecked_bits_;
  PutHeader(Buffer, Header);
  // Leaves bytes 40 to 77 of Buffer and the count as the caller had them, then reports the error.
  if (behaviour_ == CsmeBehaviour::PartialThenError || behaviour_ == CsmeBehaviour::SeedInRegisters) {
    std::memcpy(Buffer + 4, material_.data(), kPartialBytes - 4);
    return ErrorStatus;
  }
  if (behaviour_ == CsmeBehaviour::ByteLoopCopy) {
    // volatile keeps the compiler from merging the byte stores into a block copy, which would
    // defeat this behaviour.
    volatile uint8_t* Payload = Buffer + 4;
    for (size_t I = 0; I < material_.size(); ++I) Payload[I] = material_[I];
  } else {
    std::memcpy(Buffer + 4, material_.data(), material_.size());
  }
  // A count in another unit, or one the PPI left short: the module never reads it.
  *ResponseLength = behaviour_ == CsmeBehaviour::ShortResponse ? short_count_ : kSeedMessageSize;
  // SetStatus has no effect on the other behaviours that get this far; they return EFI_SUCCESS.
  return behaviour_ == CsmeBehaviour::WarningStatus ? status_override_.value_or(EFI_WARN_BUFFER_TOO_SMALL)
                                                    : EFI_SUCCESS;
}

}  // namespace peim::sim
