/*
 * Checks that seed buffers on frames that have already returned were left zero. While a request is
 * active, NoteSeedMessageBuffer stores the message address; SeedRequestReturned checks that buffer
 * and saves the addresses of the caller's locals; SeedNotifyReturned checks those locals once the
 * caller itself has returned. The steps pass data only through the global peim_sim_seed_watch, so
 * they depend on this order and on a single thread.
 */
#include "seed_watch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "active_instance.h"
#include "seed/bios_seed.h"
#include "seed_watch_state.h"
#include "sim_text.h"

// The callback by the name the link keeps for the function itself.
extern "C" EFI_STATUS EFIAPI peim_sim_real_seed_notify(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) asm(
    "__real__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv");

namespace peim::sim {
namespace {

// The bytes of a frame that has returned: below the stack pointer, where the
// sanitizers have nothing to say.
[[gnu::no_sanitize("address", "memory")]] std::vector<uint8_t> DeadBytes(uint64_t Address, size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  // Volatile makes the compiler perform each byte load as written and keeps it from turning the
  // loop into a memcpy call, which the sanitizers intercept despite the attribute.
  const auto* From = reinterpret_cast<const volatile uint8_t*>(Address);
  for (size_t I = 0; I < Size; ++I) Bytes[I] = From[I];
  return Bytes;
}

void CheckZero(uint64_t Address, size_t Size, const std::string& What, const std::string& When) {
  FaultLog* Faults = ActiveInstance<FaultLog>::Find();
  if (Faults == nullptr || Address == 0) return;
  RecordNonZeroSeedBuffer(*Faults, DeadBytes(Address, Size), Address, What, When);
}

void EFIAPI SeedRequestReturned() {
  PeimSeedWatchState& State = peim_sim_seed_watch;
  if (State.Exchanged != 0) {
    CheckZero(State.Message, kSeedMessageBytes, "the message buffer", "PeiHeciGetBiosSeed returned");
  }
  // Cleared after every request, so that a later one that exchanges no message is not judged by
  // this stale address.
  State.Exchanged = 0;
  const uint64_t Request = State.Request.Args[0];
  const uint64_t SeedWord = State.Request.Args[1];
  // The lower bound on SeedWord keeps the subtraction below from wrapping: 0x7004 gives a record
  // at 0x7000, while a value under 4 gives a meaningless one that is never read, because LocalsDue
  // stays 0.
  State.LocalsDue = !EFI_ERROR(State.Request.Status) && Request != 0 && SeedWord >= kSeedWordOffset;
  State.RequestBlock = Request;
  State.Record = SeedWord - kSeedWordOffset;
}

void EFIAPI SeedNotifyReturned() {
  PeimSeedWatchState& State = peim_sim_seed_watch;
  // A request made under a nested, unwatched notify: its frame is gone.
  if (State.LocalsDue != 0 && State.Notify.Nested == 0) {
    const std::string When = (State.NotifyWhat != nullptr ? *static_cast<const std::string*>(State.NotifyWhat)
                                                          : std::string("BiosSeedNotifyCallback")) +
                             " returned";
    CheckZero(State.RequestBlock, kSeedRequestBlockBytes, "the request block", When);
    CheckZero(State.Record, kSeedRecordBytes, "the seed record", When);
  }
  // Cleared even when the check was skipped, so the saved addresses cannot be applied to a later
  // notify.
  State.LocalsDue = 0;
}

}  // namespace

void RecordNonZeroSeedBuffer(FaultLog& Faults, std::span<const uint8_t> Bytes, uint64_t Address,
                             const std::string& What, const std::string& When) {
  // First starts at the size, meaning none found yet. For bytes 0, 0, 5, 7 the loop ends with
  // Nonzero 2 and First 2.
  size_t Nonzero = 0, First = Bytes.size();
  for (size_t I = 0; I < Bytes.size(); ++I) {
    if (Bytes[I] == 0) continue;
    ++Nonzero;
    if (First == Bytes.size()) First = I;
  }
  // This return also covers empty input, and it must precede the report, where Bytes[First] would
  // otherwise be read out of range.
  if (Nonzero == 0) return;
  Faults.Record(
      "seed-buffer",
      StringPrintf("%s: %zu of the %zu bytes of %s at 0x%llX are not zero (byte %zu is 0x%02X)", When.c_str(), Nonzero,
                   Bytes.size(), What.c_str(), static_cast<unsigned long long>(Address), First, Bytes[First]));
}

void NoteSeedMessageBuffer(const void* Message) {
  // Messages sent outside a watched request are ignored. If one request sends several, the last
  // address is the one checked.
  if (peim_sim_seed_watch.Request.Active == 0 || Message == nullptr) return;
  peim_sim_seed_watch.Exchanged = 1;
  peim_sim_seed_watch.Message = reinterpret_cast<uint64_t>(Message);
}

EFI_PEIM_NOTIFY_ENTRY_POINT UnwrappedSeedNotify() { return &peim_sim_real_seed_notify; }

void InstallSeedWatch() {
  peim_sim_seed_watch.OnRequestReturned = &SeedRequestReturned;
  peim_sim_seed_watch.OnNotifyReturned = &SeedNotifyReturned;
}

EFI_STATUS CallWatchedNotify(const std::string& What, EFI_PEIM_NOTIFY_ENTRY_POINT Notify, EFI_PEI_SERVICES** Services,
                             EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor, void* Ppi) {
  // The previous name is put back afterwards, so an outer notify that dispatches another is still
  // reported under its own name. Only a pointer to What is stored, which is valid because What
  // outlives the call.
  const void* Previous = peim_sim_seed_watch.NotifyWhat;
  peim_sim_seed_watch.NotifyWhat = &What;
  const EFI_STATUS Status = peim_sim_watched_notify(Services, Descriptor, Ppi, Notify);
  peim_sim_seed_watch.NotifyWhat = Previous;
  return Status;
}

}  // namespace peim::sim
