// The CSME as seen through the HECI control PPI: SendWithAck reads the BIOS-seed
// request in place, judges every byte of it and every argument of the call as
// the engine and its driver would, and writes the response over it. A call
// that differs from the documented one gets no seed, and each difference is
// recorded (and reported as a platform fault when a fault log is given).
// Faults can be injected; every call's thirteen arguments are recorded.
#ifndef PEIM_SIM_CSME_H_
#define PEIM_SIM_CSME_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pi.h"
#include "seed/bios_seed_message.h"
#include "sim/fault_log.h"

namespace peim::sim {

// What the engine does with the next request.
enum class CsmeBehaviour : uint8_t {
  Normal,             // valid response, result 0, status EFI_SUCCESS
  ErrorStatus,        // returns an error status, writes nothing
  WarningStatus,      // valid response, returns a warning status
  ResponseFlagClear,  // response header with bit 15 clear
  OtherCommand,       // response command other than 0x23
  NonZeroResult,      // result byte not zero
  OtherGroupBits,     // group byte and bits 16-23 changed (still valid)
  ShortResponse,      // valid response written in full, count left behind below 78
  PartialThenError,   // part of the response (seed bytes included) written, then an error
  ByteLoopCopy,       // valid response, written one byte at a time by a plain loop
  SeedInRegisters,    // as PartialThenError, returning with seed bytes in RCX, RDX, R8-R11
};

// The volatile registers of the Microsoft x64 convention besides RAX, in the
// order RCX, RDX, R8, R9, R10, R11: what SendWithAck leaves in them on return.
constexpr size_t kVolatileRegisters = 6;
using VolatileRegisters = std::array<uint64_t, kVolatileRegisters>;

// SendWithAck's arguments, numbered from 1 as the call lists them.
constexpr size_t kSendWithAckArguments = 13;
constexpr size_t kArgThis = 1, kArgRequestMessage = 8, kArgRequestLength = 9, kArgResponseBuffer = 10,
                 kArgResponseLength = 11;

// The request as the engine documents it: header F0 23 00 00, the request
// block 01 01 4F 00 00 00 and 48 zero bytes, then one zero byte.
constexpr size_t kDocumentedRequestSize = 59;
extern const std::array<uint8_t, kDocumentedRequestSize> kDocumentedRequest;
// The documented values of the scalar arguments, 0 where the argument is a
// pointer (judged by what it points at, not by its value).
extern const std::array<uint64_t, kSendWithAckArguments + 1> kDocumentedArguments;  // [0] unused
// The result byte of the engine's answer to a malformed request.
constexpr uint8_t kMalformedRequestResult = 0x8B;

// One way a call differs from the documented one: "request byte 5" or
// "argument 7", the value seen and the value expected, both as text.
struct CsmeMismatch {
  std::string What;
  std::string Value;
  std::string Expected;
  std::string Text() const { return What + " is " + Value + ", expected " + Expected; }
};

// One SendWithAck call as the PPI saw it.
struct CsmeCall {
  uint64_t Args[13];               // raw argument values, pointers as addresses
  std::vector<uint8_t> Request;    // the bytes at RequestMessage, RequestLength of them
  uint32_t ResponseLengthIn = 0;   // *ResponseLength on entry
  uint32_t ResponseLengthOut = 0;  // *ResponseLength on return
  EFI_STATUS Status = EFI_SUCCESS;
  bool RequestAccepted = false;  // no mismatch: the request went to the seed service
  std::vector<CsmeMismatch> Mismatches;
  // Argument N (1 to 13) as the call passed it.
  uint64_t Arg(size_t Number) const { return Args[Number - 1]; }
};

constexpr size_t kSeedMaterialSize = kSeedMessageSize - 4;  // response bytes 4..77
// The response header's bits that the module does not examine (group byte,
// bits 16-23), and the engine's own value of them.
constexpr uint32_t kCsmeUncheckedHeaderMask = 0x00FF00FF;
constexpr uint32_t kCsmeUncheckedHeaderBits = 0x000000F0;

class Csme {
 public:
  Csme();
  ~Csme();
  Csme(const Csme&) = delete;
  Csme& operator=(const Csme&) = delete;

  // The PPI to install under gHeciControlPpiGuid.
  HECI_CONTROL_PPI* Ppi() { return &ppi_.Ppi; }
  const HECI_CONTROL_PPI* Ppi() const { return &ppi_.Ppi; }

  void SetSeedMaterial(const std::array<uint8_t, kSeedMaterialSize>& Material) { material_ = Material; }
  const std::array<uint8_t, kSeedMaterialSize>& SeedMaterial() const { return material_; }
  void SetBehaviour(CsmeBehaviour Behaviour) { behaviour_ = Behaviour; }
  CsmeBehaviour Behaviour() const { return behaviour_; }
  // Status returned for ErrorStatus/PartialThenError (default EFI_DEVICE_ERROR)
  // and WarningStatus (default EFI_WARN_BUFFER_TOO_SMALL).
  void SetStatus(EFI_STATUS Status) { status_override_ = Status; }
  // The unexamined header bits of every response (within
  // kCsmeUncheckedHeaderMask) in place of the engine's own.
  void SetUncheckedHeaderBits(uint32_t Bits) { unchecked_bits_ = Bits & kCsmeUncheckedHeaderMask; }
  // Count left behind by ShortResponse (default 60).
  void SetShortCount(uint32_t Count) { short_count_ = Count; }

  // Also with another behaviour: return with seed bytes in RCX, RDX, R8-R11.
  void SetLeavesSeedInRegisters(bool Leaves) { leaves_registers_ = Leaves; }
  bool LeavesSeedInRegisters() const { return leaves_registers_ || behaviour_ == CsmeBehaviour::SeedInRegisters; }

  const std::vector<CsmeCall>& Calls() const { return calls_; }
  // Each mismatch of a call is also recorded here, as a "csme-request" fault.
  void SetFaultLog(FaultLog* Faults) { faults_ = Faults; }

  // The differences of a call from the documented one (empty: accepted).
  // This is the PPI the call came through; Request the bytes at argument 8.
  static std::vector<CsmeMismatch> Judge(const uint64_t (&Args)[13], const HECI_CONTROL_PPI* This,
                                         const std::vector<uint8_t>& Request, const UINT32* ResponseLength);

  // What the last SendWithAck of any Csme left in RCX, RDX, R8-R11 (zeros
  // unless it leaves seed bytes there), and whether Ppi is a Csme's: the
  // emulator hands the same registers to the image.
  static const VolatileRegisters& RegistersOnReturn();
  static bool IsCsmePpi(const HECI_CONTROL_PPI* Ppi);

  // The PPI member's work. The member itself is a few instructions of
  // assembly around it that load RCX, RDX, R8-R11 just before returning,
  // which compiled code cannot be made to do.
  static EFI_STATUS EFIAPI SendWithAck(HECI_CONTROL_PPI* This, UINTN Arg2, UINTN Arg3, UINTN Arg4, UINT8 Arg5,
                                       UINT8 Arg6, UINT8 Arg7, void* RequestMessage, UINT32 RequestLength,
                                       void* ResponseBuffer, UINT32* ResponseLength, UINT64 Arg12, UINT64 Arg13);

  // The 78 bytes the engine writes for a valid response to the seed request.
  std::array<uint8_t, kSeedMessageSize> ValidResponse() const;

 private:
  struct PpiWithOwner {
    HECI_CONTROL_PPI Ppi;  // first: the module sees only this
    Csme* Owner;
  };
  static Csme* OwnerOf(const HECI_CONTROL_PPI* This);
  EFI_STATUS Respond(CsmeCall& Call, uint8_t* Buffer, uint32_t* ResponseLength);
  EFI_STATUS RespondMalformed(const CsmeCall& Call, uint8_t* Buffer, uint32_t* ResponseLength);
  // SendWithAck's work, on the host stack: the arguments as the module passed them.
  static EFI_STATUS Serve(const uint64_t (&Args)[13]);

  PpiWithOwner ppi_;
  std::array<uint8_t, kSeedMaterialSize> material_{};
  CsmeBehaviour behaviour_ = CsmeBehaviour::Normal;
  std::optional<EFI_STATUS> status_override_;
  uint32_t short_count_ = 60;
  std::optional<uint32_t> unchecked_bits_;
  bool leaves_registers_ = false;
  std::vector<CsmeCall> calls_;
  FaultLog* faults_ = nullptr;
};

const char* CsmeBehaviourName(CsmeBehaviour Behaviour);
std::optional<CsmeBehaviour> CsmeBehaviourFromName(const std::string& Name);

}  // namespace peim::sim

#endif  // PEIM_SIM_CSME_H_
