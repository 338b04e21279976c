// What one boot on the simulated platform did, copied out of the platform's
// logs so that the text and JSON reports can be written from it.
#ifndef PEIM_TOOLS_PEISIM_BOOT_REPORT_H_
#define PEIM_TOOLS_PEISIM_BOOT_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "include/efi_types.h"
#include "sim/rtc_cmos.h"
#include "sim/seed_residue.h"
#include "tools/peisim/scenarios/scenario.h"
#include "tools/peisim/trace/cmos_trace.h"

namespace peim::peisim {

// Name under which the module runs and its messages are listed.
constexpr const char* kModuleName = "NvmeRecoveryPei";

struct MessageRecord {
  std::string Source;  // module name, or the notification that printed it
  uint64_t Level = 0;
  std::string Text;    // as rendered, "\r\n" included
  uint64_t Place = 0;  // the platform log's next sequence number when it was printed
};

// One step of the boot, in the order it happened: a module entered or
// returned, a PEI service call, a variable read, a PCD access, a notification,
// the seed request, a message.
struct TimelineEntry {
  std::string Kind;  // "module", "service", "variable", "pcd", "notify", "seed", "message"
  std::string Text;
  bool Error = false;  // an error-level message
};

struct MsrReadRecord {
  uint32_t Index = 0;
  bool Present = false;  // false: the read raised #GP
  uint64_t Value = 0;
};

struct VariableReadRecord {
  std::string Name;
  EFI_GUID Guid{};
  uint64_t SizeIn = 0;
  uint64_t SizeOut = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  bool BufferZeroed = false;  // the buffer the module offered was all zero
};

struct PcdRecord {
  bool IsSet = false;  // Set8, else Get8
  uint64_t Token = 0;
  uint8_t Value = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

struct NotifyRecord {
  std::string Kind;  // "registered", "callback", "dispatched"
  std::string Registrant;
  EFI_GUID Guid{};
  uint64_t Flags = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

struct ModuleRecord {
  std::string Name;
  EFI_STATUS Status = EFI_SUCCESS;
};

struct HobRecord {
  size_t Offset = 0;
  uint16_t Type = 0;
  uint16_t Length = 0;
  bool IsGuidHob = false;
  EFI_GUID Name{};
  bool IsSeedHob = false;
  std::vector<uint8_t> Data;  // GUID HOB data, after the 24-byte header
};

// One SendWithAck call: what the module sent and how the engine judged it.
// The pointer arguments (1, 8, 10, 11) are shown by what they point at, so
// that runs on different stacks compare equal.
struct SeedExchangeRecord {
  size_t RequestBytes = 0;
  std::vector<uint8_t> Request;  // the bytes sent
  // Arguments 2 to 7, 9, 12 and 13, by number.
  std::vector<std::pair<int, uint64_t>> ScalarArguments;
  bool ThisIsThePpi = false;             // argument 1
  bool ResponseIsRequestBuffer = false;  // argument 10 equals argument 8
  uint32_t ResponseLengthIn = 0;         // the count at argument 11, on entry
  uint32_t ResponseLengthOut = 0;        // ... and on return
  bool RequestAccepted = false;
  std::vector<std::string> Mismatches;  // each "WHAT is VALUE, expected EXPECTED"
  EFI_STATUS Status = EFI_SUCCESS;
};

struct FaultRecord {
  std::string Kind;
  std::string Detail;
};

// One call from the platform into the module's firmware image on the emulated
// CPU (peisim boot --image): its entry or a notify.
struct ImageCallRecord {
  std::string What;
  EFI_STATUS Status = EFI_SUCCESS;
  bool Faulted = false;
  uint64_t Instructions = 0;
  size_t PeakStack = 0;           // the larger of the painted and stack-pointer depths
  size_t PaintedStack = 0;        // return address and below, to the deepest byte written
  size_t StackPointerDepth = 0;   // return address and below, to the lowest RSP
  std::string StackDisagreement;  // why the two differ; empty when they agree
  uint64_t DeepestRva = 0;        // image RVA of the instruction at the deepest stack pointer
  // Seed residue: bytes of the stack, the HOB memory outside the seed HOB and
  // the CMOS bank that differ from the same call run with the complemented
  // seed (image_residue.h), and where they lie.
  size_t ResidueBytes = 0;
  std::string Residue = "none";
  std::vector<sim::ComparedMemory> MemoryAfter;  // kept for that comparison
};

struct ImageRecord {
  std::string File;
  size_t StackBudget = 0;
  std::vector<ImageCallRecord> Calls;
  size_t PeakStack = 0;
  uint64_t Instructions = 0;
  size_t ResidueBytes = 0;
  bool MessagesCaptured = false;  // the messages are the texts the image's DebugPrint rendered
  std::string MapFile;            // the link map read; empty when none
  std::string MapNote;            // why none was read
  // Seed material left on the stack, or a stack deeper than the budget.
  bool Finding() const { return ResidueBytes != 0 || PeakStack > StackBudget; }
};

struct BootRecord {
  int Number = 1;
  RtcSpec Clock;
  std::vector<MessageRecord> Messages;
  std::vector<MsrReadRecord> MsrReads;
  std::vector<VariableReadRecord> VariableReads;
  std::vector<PcdRecord> PcdAccesses;
  std::optional<uint8_t> PcdFinal;
  std::vector<NotifyRecord> Notifications;
  std::vector<ModuleRecord> Modules;
  std::vector<SeedExchangeRecord> SeedExchanges;
  std::vector<HobRecord> Hobs;
  std::vector<uint8_t> HobMemory;  // the Foundation's whole HOB memory after the boot
  uint64_t HobMemoryAddress = 0;   // where it lies (the handoff HOB holds addresses in it)
  std::string HobWalkError;
  TraceBank CmosBefore{};
  TraceBank CmosAfter{};
  DecodedTrace Trace;
  size_t PortAccesses = 0;
  std::vector<sim::PortAccess> PortLog;
  std::vector<FaultRecord> Faults;
  std::vector<TimelineEntry> Timeline;
  std::optional<ImageRecord> Image;  // set when the module ran as its firmware image

  const HobRecord* SeedHob() const {
    for (const auto& Hob : Hobs) {
      if (Hob.IsSeedHob) return &Hob;
    }
    return nullptr;
  }
};

// A platform fault, or a finding of the firmware image (seed residue, a stack
// over its budget).
inline bool BootFaulted(const BootRecord& Boot) {
  return !Boot.Faults.empty() || (Boot.Image && Boot.Image->Finding());
}

// What the report says about the run as a whole; the boots are reported one
// by one as they complete.
struct BootReport {
  const Scenario* Setup = nullptr;
  std::string CmosFile;          // empty without --cmos or --cmos-readonly
  std::string CmosTarget;        // the file CmosFile links to; empty when it is no link
  bool CmosFromFile = false;     // the bank came from CmosFile, not from the scenario
  bool CmosKept = false;         // --cmos: to be saved to CmosFile after the boots
  bool CmosWrittenBack = false;  // --cmos: saved to CmosFile after the boots (known only at the end)
  std::string CmosSaveError;     // why the save failed; empty when it did not
  bool ShowSeed = false;
  int BootCount = 1;
};

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_BOOT_REPORT_H_
