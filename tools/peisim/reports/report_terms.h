// Names shared by the text and JSON boot reports: HOB types, message levels,
// the outcome of a boot in a few words.
#ifndef PEIM_TOOLS_PEISIM_REPORT_TERMS_H_
#define PEIM_TOOLS_PEISIM_REPORT_TERMS_H_

#include <optional>
#include <string>

#include "tools/peisim/reports/boot_report.h"

namespace peim::peisim {

constexpr size_t kSeedRecordSize = 78;

const char* HobTypeName(uint16_t Type);
// "INFO" (0x40), "ERROR" (0x80000000), otherwise the number in hex.
std::string LevelName(uint64_t Level);
const char* PpiTimingName(PpiTiming Timing);
const char* CsmeModeName(CsmeMode Mode);

// The level the module decided, as its own message states it ("Set Dynamics
// PcdNvmeRecoverySupported = N"), whether or not the PCD took it.
std::optional<uint8_t> DecidedLevel(const BootRecord& Boot);
// The module's first Set8 of the PCD (the value and the status it got), or null.
const PcdRecord* PcdWrite(const BootRecord& Boot);
// The value the module's first Get8 of the PCD returned, after its write.
std::optional<uint8_t> PcdReadBack(const BootRecord& Boot);
// "level 1 decided, PCD written, read back 1": the three apart, as text.
std::string LevelText(const BootRecord& Boot);
bool NotificationRegistered(const BootRecord& Boot);
bool NotificationDispatched(const BootRecord& Boot);

// The seed record (78 bytes) of the seed HOB, without the alignment tail.
std::vector<uint8_t> SeedRecord(const HobRecord& Hob);

// What the simulator did in place of what hardware does at a fault of this
// kind, e.g. the value an RDMSR that raised #GP returned.
std::string FaultAftermath(const FaultRecord& Fault);

// "2024-03-15 09:30:00".
std::string ClockText(const RtcSpec& Clock);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_REPORT_TERMS_H_
