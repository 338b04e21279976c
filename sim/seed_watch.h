// The seed buffers, checked where they lie, in the host build: the calls of
// PeiHeciGetBiosSeed and of BiosSeedNotifyCallback go through trampolines
// (sim/trampolines/; the link wraps both names) that leave the module's stack
// as the plain call would, the return address in its one slot and nothing
// else, and regain control right at the return, before any other frame can
// reuse the dead one. The checks then run on a stack of their own:
//  - when PeiHeciGetBiosSeed returns after it handed its message buffer to a
//    simulated HECI PPI, all 78 bytes of that buffer must be zero;
//  - when the notify (called by name, or dispatched by the Foundation through
//    CallWatchedNotify) returns after a successful request, the request block
//    (the request's first argument) and the seed record (its second argument,
//    the record's offset 4) must be zero.
// Either is a "seed-buffer" fault of the active platform, worded as the
// emulator words it for the image. Host code only; one thread at a time.
#ifndef PEIM_SIM_SEED_WATCH_H_
#define PEIM_SIM_SEED_WATCH_H_

#include <cstdint>
#include <span>
#include <string>

#include "fault_log.h"
#include "platform/pi.h"
#include "seed/bios_seed.h"
#include "seed/bios_seed_message.h"

namespace peim::sim {

// The buffers both checks judge: the message buffer handed to SendWithAck, the
// request block, and the seed record, whose SeedWord the request's second
// argument points at.
constexpr size_t kSeedMessageBytes = kSeedMessageSize;
constexpr size_t kSeedRequestBlockBytes = sizeof(BIOS_SEED_REQUEST_DATA);
constexpr size_t kSeedRecordBytes = sizeof(BIOS_SEED_HOB_DATA);
constexpr uint64_t kSeedWordOffset = 4;  // SeedWord's place in the seed record
static_assert(kSeedMessageBytes == 78 && kSeedRequestBlockBytes == 54 && kSeedRecordBytes == 78);

// Records a "seed-buffer" fault when any of Bytes, read at Address, is not
// zero: "<When>: N of the M bytes of <What> at 0x... are not zero (byte i is
// 0xXX)". The host build's checks and the emulator's share it.
void RecordNonZeroSeedBuffer(FaultLog& Faults, std::span<const uint8_t> Bytes, uint64_t Address,
                             const std::string& What, const std::string& When);

// Makes the trampolines call the checks (the simulated platform does, when
// it is activated); until then they only pass the calls on.
void InstallSeedWatch();

// A simulated HECI PPI was handed Message by SendWithAck: the buffer the
// module must leave zero when the request returns.
void NoteSeedMessageBuffer(const void* Message);

// BiosSeedNotifyCallback itself: outside its own file the link turns its name
// into the trampoline's, so this is what the module's descriptor holds.
EFI_PEIM_NOTIFY_ENTRY_POINT UnwrappedSeedNotify();

// Calls Notify as the Foundation dispatches it, with the seed locals checked
// at its return; What names the call in a fault ("notify <GUID>").
EFI_STATUS CallWatchedNotify(const std::string& What, EFI_PEIM_NOTIFY_ENTRY_POINT Notify, EFI_PEI_SERVICES** Services,
                             EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor, void* Ppi);

}  // namespace peim::sim

#endif  // PEIM_SIM_SEED_WATCH_H_
