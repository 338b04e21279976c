// The scripted HECI control PPI: records each call, then answers it.
#include "scripted_heci_ppi.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sim/seed_watch.h"

namespace peim::fuzz {

// ppi_ stores this object's own address, so the object must stay where it was built; copying is
// deleted for that reason.
ScriptedHeciPpi::ScriptedHeciPpi(HeciAnswer Answer)
    : ppi_{{&ScriptedHeciPpi::SendWithAck}, this}, answer_(std::move(Answer)) {}

EFI_STATUS EFIAPI ScriptedHeciPpi::SendWithAck(HECI_CONTROL_PPI* This, UINTN Arg2, UINTN Arg3, UINTN Arg4, UINT8 Arg5,
                                               UINT8 Arg6, UINT8 Arg7, void* RequestMessage, UINT32 RequestLength,
                                               void* ResponseBuffer, UINT32* ResponseLength, UINT64 Arg12,
                                               UINT64 Arg13) {
  // Valid because Ppi is the first member of PpiWithOwner; This must be the pointer that Ppi()
  // returned.
  ScriptedHeciPpi& Self = *reinterpret_cast<PpiWithOwner*>(This)->Owner;
  sim::NoteSeedMessageBuffer(RequestMessage);
  HeciSeen Seen;
  Seen.Args[0] = reinterpret_cast<UINTN>(This);
  Seen.Args[1] = Arg2;
  Seen.Args[2] = Arg3;
  Seen.Args[3] = Arg4;
  Seen.Args[4] = Arg5;
  Seen.Args[5] = Arg6;
  Seen.Args[6] = Arg7;
  Seen.RequestMessage = RequestMessage;
  Seen.RequestLength = RequestLength;
  Seen.ResponseBuffer = ResponseBuffer;
  // Read before answering, since either kind of answer may overwrite it.
  Seen.CountIn = *ResponseLength;
  Seen.Args12 = Arg12;
  Seen.Args13 = Arg13;
  const auto* Request = static_cast<const uint8_t*>(RequestMessage);
  // The copy is capped at kSeedMessageSize, so an oversized RequestLength is recorded but not
  // followed.
  Seen.Request.assign(Request, Request + std::min<size_t>(RequestLength, kSeedMessageSize));

  const HeciAnswer& Answer = Self.answer_;
  if (Answer.Forward != nullptr) {
    // The other PPI gets its own pointer as This, not ours.
    Seen.Status = Answer.Forward->SendWithAck(Answer.Forward, Arg2, Arg3, Arg4, Arg5, Arg6, Arg7, RequestMessage,
                                              RequestLength, ResponseBuffer, ResponseLength, Arg12, Arg13);
  } else {
    // Only the bytes are capped; Count is stored as given and need not match them.
    const size_t Written = std::min<size_t>(Answer.Bytes.size(), kSeedMessageSize);
    if (Written != 0) std::memcpy(ResponseBuffer, Answer.Bytes.data(), Written);
    *ResponseLength = Answer.Count;
    Seen.Status = Answer.Status;
  }
  // Copies the full message size whatever the count says, so ResponseBuffer must be at least that
  // large.
  std::memcpy(Seen.After.data(), ResponseBuffer, kSeedMessageSize);
  Seen.CountOut = *ResponseLength;
  Self.calls_.push_back(std::move(Seen));
  // Seen has been moved from, so the status comes from the stored record.
  return Self.calls_.back().Status;
}

}  // namespace peim::fuzz
