// A HECI control PPI for fuzzing the seed exchange: it records what the module
// sends, then answers as the input says, either with raw bytes, a count and a
// status of its own or by handing the call to the CSME model, and keeps the
// buffer exactly as the module finds it on return from SendWithAck.
#ifndef PEIM_FUZZ_SCRIPTED_HECI_PPI_H_
#define PEIM_FUZZ_SCRIPTED_HECI_PPI_H_

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pi.h"
#include "seed/bios_seed_message.h"

namespace peim::fuzz {

// What the PPI does with a call.
struct HeciAnswer {
  HECI_CONTROL_PPI* Forward = nullptr;  // when set, the call goes on to this PPI
  std::vector<uint8_t> Bytes;           // otherwise: written from offset 0 (at most 78)
  uint32_t Count = 0;                   // ... stored at ResponseLength
  EFI_STATUS Status = EFI_SUCCESS;      // ... and returned
};

// One SendWithAck call as the PPI saw it.
struct HeciSeen {
  UINTN Args[7] = {};  // This, arguments 2 to 7
  const void* RequestMessage = nullptr;
  UINT32 RequestLength = 0;
  const void* ResponseBuffer = nullptr;
  UINT32 CountIn = 0;
  UINT64 Args12 = 0;
  UINT64 Args13 = 0;
  std::vector<uint8_t> Request;                   // RequestLength bytes at RequestMessage
  std::array<uint8_t, kSeedMessageSize> After{};  // the buffer on return to the module
  UINT32 CountOut = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

class ScriptedHeciPpi {
 public:
  explicit ScriptedHeciPpi(HeciAnswer Answer);
  ScriptedHeciPpi(const ScriptedHeciPpi&) = delete;
  ScriptedHeciPpi& operator=(const ScriptedHeciPpi&) = delete;

  HECI_CONTROL_PPI* Ppi() { return &ppi_.Ppi; }
  const std::vector<HeciSeen>& Calls() const { return calls_; }

 private:
  struct PpiWithOwner {
    HECI_CONTROL_PPI Ppi;  // first: the module sees only this
    ScriptedHeciPpi* Owner;
  };
  static EFI_STATUS EFIAPI SendWithAck(HECI_CONTROL_PPI* This, UINTN Arg2, UINTN Arg3, UINTN Arg4, UINT8 Arg5,
                                       UINT8 Arg6, UINT8 Arg7, void* RequestMessage, UINT32 RequestLength,
                                       void* ResponseBuffer, UINT32* ResponseLength, UINT64 Arg12, UINT64 Arg13);

  PpiWithOwner ppi_;
  HeciAnswer answer_;
  std::vector<HeciSeen> calls_;
};

}  // namespace peim::fuzz

#endif  // PEIM_FUZZ_SCRIPTED_HECI_PPI_H_
