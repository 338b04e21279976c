/*
 * Derives the words and short verdicts that the text and JSON reports share, so that both say the
 * same about a boot. The functions only read the records: some map a code to a name, others scan a
 * boot's messages, PCD accesses or notifications for the first entry that answers a question.
 * LevelText then combines several of those answers into one phrase.
 */
#include "tools/peisim/reports/report_terms.h"

#include <cstdio>
#include <string_view>

#include "tools/peisim/reports/boot_report.h"

#include "include/debug_print.h"
#include "platform/pi.h"
#include "tools/peisim/common/value_text.h"

namespace peim::peisim {

// The returned names are string literals, so callers may keep the pointer. A type outside the
// cases gives "unknown", and the reports print the number beside it.
const char* HobTypeName(uint16_t Type) {
  switch (Type) {
    case EFI_HOB_TYPE_HANDOFF:
      return "handoff";
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
      return "memory allocation";
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR:
      return "resource descriptor";
    case EFI_HOB_TYPE_GUID_EXTENSION:
      return "GUID extension";
    case EFI_HOB_TYPE_FV:
      return "firmware volume";
    case EFI_HOB_TYPE_CPU:
      return "CPU";
    case EFI_HOB_TYPE_MEMORY_POOL:
      return "memory pool";
    case EFI_HOB_TYPE_UNUSED:
      return "unused";
    case EFI_HOB_TYPE_END_OF_HOB_LIST:
      return "end of list";
    default:
      return "unknown";
  }
}

namespace {

// Kind is matched as a prefix, so one entry can cover a family of fault kinds.
struct FaultAftermathEntry {
  const char* Kind;
  const char* Aftermath;
};

// What the simulator does in place of what hardware would, by fault kind;
// kinds of the emulated CPU start with "emu-".
constexpr FaultAftermathEntry kFaultAftermaths[] = {
    {"msr-gp", "the simulated CPU returned 0 from the RDMSR, where hardware raises #GP and the module never resumes"},
    {"idt-unset", "the simulated CPU answered SIDT with a decoy IDT, where the module would read an undefined one"},
    {"port", "the simulator answered the port access itself (the value shown) or dropped it, where no device is"},
    {"pcd-token", "the simulated PCD PPI answered 0 or EFI_NOT_FOUND for a token the platform does not define"},
    {"ppi-trap", "the simulated PPI member answered EFI_UNSUPPORTED, where a real platform may not serve it at all"},
    {"emu-", "the emulated CPU stopped the call and returned an error status to the platform"},
};

}  // namespace

std::string FaultAftermath(const FaultRecord& Fault) {
  // The first matching prefix wins, so a more specific kind must stand before a shorter one that
  // begins it. A kind such as "emu-x" takes the "emu-" entry; a kind with no entry gets the
  // general sentence below.
  for (const auto& Entry : kFaultAftermaths) {
    if (Fault.Kind.starts_with(Entry.Kind)) return Entry.Aftermath;
  }
  return "the simulator recorded the misuse and went on, where a real platform's behaviour is undefined";
}

// The comparison is exact and not a mask test: 0x80000040, which has both bits set, is shown as a
// number and not as ERROR or INFO.
std::string LevelName(uint64_t Level) {
  if (Level == DEBUG_INFO) return "INFO";
  if (Level == DEBUG_ERROR) return "ERROR";
  return Hex(Level, 8);
}

// The enum value is the index into the name table with no range check, so the table must follow
// the enumerators' order and grow with them. CsmeModeName works the same way.
const char* PpiTimingName(PpiTiming Timing) { return kPpiTimingNames[static_cast<size_t>(Timing)]; }
const char* CsmeModeName(CsmeMode Mode) { return kCsmeModeNames[static_cast<size_t>(Mode)]; }

std::optional<uint8_t> DecidedLevel(const BootRecord& Boot) {
  static constexpr std::string_view kStatement = "Set Dynamics PcdNvmeRecoverySupported = ";
  for (const auto& Message : Boot.Messages) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. Messages
    // from other modules are passed over even if they carry the same words.
    if (Message.Source != kModuleName || Message.Text.rfind(kStatement, 0) != 0) continue;
    const std::string_view Rest = std::string_view(Message.Text).substr(kStatement.size());
    // Cuts the number off from whatever follows it: "1\n" gives "1". When the text ends with the
    // digits, the result is npos and substr takes all of Rest.
    const size_t Digits = Rest.find_first_not_of("0123456789");
    const std::optional<uint64_t> Level = ParseDigits(Rest.substr(0, Digits), 10);
    // A number above 255 does not fit the PCD's byte, so it is not truncated; the search goes on
    // with the next message.
    if (Level && *Level <= UINT8_MAX) return static_cast<uint8_t>(*Level);
  }
  return std::nullopt;
}

// A failed set is returned too, so callers must look at its Status. The pointer refers into Boot
// and must not outlive it.
const PcdRecord* PcdWrite(const BootRecord& Boot) {
  for (const auto& Access : Boot.PcdAccesses) {
    if (Access.IsSet) return &Access;
  }
  return nullptr;
}

// The optional keeps a value of 0 apart from a boot with no get at all.
std::optional<uint8_t> PcdReadBack(const BootRecord& Boot) {
  for (const auto& Access : Boot.PcdAccesses) {
    if (!Access.IsSet) return Access.Value;
  }
  return std::nullopt;
}

// A level of 1 whose write succeeded and was read gives "level 1 decided, PCD written 1, read back
// 1". Every part has wording for its missing case, so the phrase keeps its shape.
std::string LevelText(const BootRecord& Boot) {
  const auto Decided = DecidedLevel(Boot);
  std::string Text = Decided ? "level " + std::to_string(*Decided) + " decided" : std::string("no level stated");
  const PcdRecord* Write = PcdWrite(Boot);
  if (Write == nullptr) {
    Text += ", PCD not written";
  } else if (EFI_ERROR(Write->Status)) {
    Text += ", PCD write of " + std::to_string(Write->Value) + " failed (" + StatusName(Write->Status) + ")";
  } else {
    Text += ", PCD written " + std::to_string(Write->Value);
  }
  const auto ReadBack = PcdReadBack(Boot);
  Text += ReadBack ? ", read back " + std::to_string(*ReadBack) : ", not read back";
  return Text;
}

// Only a registration that succeeded counts; a refused one leaves the request unarmed.
bool NotificationRegistered(const BootRecord& Boot) {
  for (const auto& Event : Boot.Notifications) {
    if (Event.Kind == "registered" && !EFI_ERROR(Event.Status)) return true;
  }
  return false;
}

bool NotificationDispatched(const BootRecord& Boot) {
  for (const auto& Event : Boot.Notifications) {
    if (Event.Kind == "dispatched" || Event.Kind == "callback") return true;
  }
  return false;
}

std::vector<uint8_t> SeedRecord(const HobRecord& Hob) {
  // Data longer than the record is cut, so 80 bytes give 78, and shorter data is returned as it
  // is, without padding. The minimum also keeps the end iterator inside Data.
  size_t Size = std::min(Hob.Data.size(), kSeedRecordSize);
  return std::vector<uint8_t>(Hob.Data.begin(), Hob.Data.begin() + static_cast<std::ptrdiff_t>(Size));
}

std::string ClockText(const RtcSpec& Clock) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%04d-%02d-%02d %02d:%02d:%02d", Clock.Year, Clock.Month, Clock.Day, Clock.Hour,
                Clock.Minute, Clock.Second);
  return Text;
}

}  // namespace peim::peisim
