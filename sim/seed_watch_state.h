// The state the seed-call trampolines (sim/trampolines/) share with the seed
// watch (seed_watch.h). The trampolines address its fields by the offsets
// asserted below. Host code only.
#ifndef PEIM_SIM_SEED_WATCH_STATE_H_
#define PEIM_SIM_SEED_WATCH_STATE_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/pi.h"

// One watched function: its caller's return address and RBX while it runs,
// what it returned and the stack pointer it returned with.
struct PeimSeedWatchedCall {
  uint64_t Active;
  uint64_t ReturnAddress;
  uint64_t SavedRbx;
  uint64_t Status;
  uint64_t GuestStack;
  uint64_t Nested;   // entered again while active: that call ran unwatched
  uint64_t Args[2];  // the first two arguments (System V: RDI, RSI)
};

constexpr size_t kPeimSeedWatchStackSize = 128 * 1024;

struct alignas(16) PeimSeedWatchState {
  PeimSeedWatchedCall Request;  // PeiHeciGetBiosSeed
  PeimSeedWatchedCall Notify;   // the notify
  uint64_t Exchanged;           // a HECI PPI was handed Message during the request
  uint64_t Message;
  uint64_t LocalsDue;  // the request succeeded: its caller must zero its locals
  uint64_t RequestBlock;
  uint64_t Record;
  const void* NotifyWhat;  // the std::string naming the dispatched notify, or null
  // The checks, called on Stack at each return; none until installed.
  void(EFIAPI* OnRequestReturned)();
  void(EFIAPI* OnNotifyReturned)();
  alignas(16) uint8_t Stack[kPeimSeedWatchStackSize];
};

static_assert(offsetof(PeimSeedWatchedCall, ReturnAddress) == 8 && offsetof(PeimSeedWatchedCall, SavedRbx) == 16 &&
                  offsetof(PeimSeedWatchedCall, Status) == 24 && offsetof(PeimSeedWatchedCall, GuestStack) == 32 &&
                  offsetof(PeimSeedWatchedCall, Nested) == 40 && offsetof(PeimSeedWatchedCall, Args) == 48 &&
                  sizeof(PeimSeedWatchedCall) == 64,
              "the trampolines' offsets in a watched call");
static_assert(offsetof(PeimSeedWatchState, Notify) == 64 && offsetof(PeimSeedWatchState, Exchanged) == 128 &&
                  offsetof(PeimSeedWatchState, LocalsDue) == 144 &&
                  offsetof(PeimSeedWatchState, OnRequestReturned) == 176 &&
                  offsetof(PeimSeedWatchState, OnNotifyReturned) == 184 &&
                  offsetof(PeimSeedWatchState, Stack) + kPeimSeedWatchStackSize == 131264,
              "the trampolines' offsets in the state");

extern "C" {
extern PeimSeedWatchState peim_sim_seed_watch;
// EFIAPI: as a notify, with the notify itself in the fourth argument.
EFI_STATUS EFIAPI peim_sim_watched_notify(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, void*,
                                          EFI_PEIM_NOTIFY_ENTRY_POINT);
}

#endif  // PEIM_SIM_SEED_WATCH_STATE_H_
