// The BIOS-seed request over HECI: one 78-byte message, sent and answered in
// place, validated by its header.
#include "../include/debug_print.h"
#include "../include/mem.h"
#include "../platform/pei_services.h"
#include "bios_seed.h"

namespace {

constexpr UINT32 kSeedResponseValidMask = kSeedHeaderCommandMask | kSeedHeaderResponseFlag | kSeedHeaderResultMask;
constexpr UINT32 kSeedResponseValid = (kSeedCommand << kSeedCommandShift) | kSeedHeaderResponseFlag;

// The header alone decides: the count the PPI leaves behind is not read, since
// a HECI implementation may report it in another unit or leave it as it was.
bool IsValidSeedResponse(UINT32 Header) { return (Header & kSeedResponseValidMask) == kSeedResponseValid; }

// The 13-argument exchange is a call of its own, so that its outgoing argument
// area is not part of the frame under which a missing PPI is reported.
[[gnu::noinline]] EFI_STATUS SendThroughHeciControl(HECI_CONTROL_PPI* Heci, void* RequestMessage, void* ResponseBuffer,
                                                    UINT32* ResponseLength) {
  return Heci->SendWithAck(Heci, 0, 0, 0, kHeciSendArg5, kHeciSendArg6, kHeciSendArg7, RequestMessage,
                           kSeedRequestSendLength, ResponseBuffer, ResponseLength, 0, 0);
}

}  // namespace

// Inlined into PeiHeciGetBiosSeed, its one caller in the module: the message
// pointers are then offsets in that frame, not values saved in a frame of its
// own beneath which a missing PPI would be reported.
[[gnu::always_inline]] EFI_STATUS HeciWrapperSendWithAck(void* RequestMessage, void* ResponseBuffer,
                                                         UINT32* ResponseLength) {
  void* Interface = nullptr;
  if (EFI_ERROR(LocatePpi(&gHeciControlPpiGuid, &Interface))) {
    DebugPrint(DEBUG_ERROR, "%a () - HECI Control could not be found!\n", "HeciWrapperSendWithAck");
    return EFI_NOT_FOUND;
  }
  return SendThroughHeciControl(static_cast<HECI_CONTROL_PPI*>(Interface), RequestMessage, ResponseBuffer,
                                ResponseLength);
}

EFI_STATUS PeiHeciGetBiosSeed(const BIOS_SEED_REQUEST_DATA* Request, UINT32* SeedWord, UINT8* SeedBytes6,
                              UINT8* SeedBytes64) {
  DebugPrint(DEBUG_INFO, "%a(): Start\n", "PeiHeciGetBiosSeed");
  if (Request == nullptr || SeedWord == nullptr || SeedBytes6 == nullptr || SeedBytes64 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  BIOS_SEED_MESSAGE Message;
  ZeroMem(&Message, sizeof(Message));
  const UINT32 Header = (ReadUnaligned32(Message.Header) & ~kSeedRequestHeaderLowMask) | kSeedRequestHeader;
  WriteUnaligned32(Message.Header, Header);
  Message.Body.AsRequest.Terminator = 0;
  CopyMem(Message.Body.AsRequest.Request, Request, sizeof(*Request));

  UINT32 ResponseLength = kSeedMessageSize;
  EFI_STATUS Status = HeciWrapperSendWithAck(&Message, &Message, &ResponseLength);
  if (!EFI_ERROR(Status)) {
    if (IsValidSeedResponse(ReadUnaligned32(Message.Header))) {
      CopyMem(SeedWord, Message.Body.AsResponse.SeedWord, kSeedWordSize);
      CopyMem(SeedBytes6, Message.Body.AsResponse.SeedBytes6, kSeedBytes6Size);
      CopyMem(SeedBytes64, Message.Body.AsResponse.SeedBytes64, kSeedBytes64Size);
    } else {
      Status = EFI_DEVICE_ERROR;
    }
  }
  // Also after a failed exchange: the PPI may have written part of a response.
  ZeroMem(&Message, sizeof(Message));
  return Status;
}
