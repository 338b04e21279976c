// A platform state to boot the module on: MSRs, PPIs and when they appear,
// variables, the PCD, the CSME, the clock, CMOS, HOB memory and the modules
// dispatched around ours. Read from TOML by scenario_reader.h.
#ifndef PEIM_TOOLS_PEISIM_SCENARIO_H_
#define PEIM_TOOLS_PEISIM_SCENARIO_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "include/efi_types.h"

namespace peim::peisim {

// When another module installs a PPI, relative to our module's entry.
enum class PpiTiming : uint8_t { Before, After, Absent };

enum class PpiKind : uint8_t { ReadOnlyVariable, DynamicPcd, HeciControl, MasterBootMode };
constexpr size_t kPpiKindCount = 4;
// Scenario key of each PPI, in PpiKind order.
constexpr std::array<const char*, kPpiKindCount> kPpiKeys = {"read_only_variable", "dynamic_pcd", "heci_control",
                                                             "master_boot_mode"};
constexpr std::array<const char*, 3> kPpiTimingNames = {"before", "after", "absent"};

// What the CSME engine does with the seed request.
enum class CsmeMode : uint8_t {
  Normal,
  ErrorStatus,
  WarningStatus,
  ResponseFlagClear,
  OtherCommand,
  NonZeroResult,
  OtherGroupBits,
  ShortResponse,
  PartialThenError,
  ByteLoopCopy,
  SeedInRegisters,
};
constexpr size_t kCsmeModeCount = 11;
constexpr std::array<const char*, kCsmeModeCount> kCsmeModeNames = {
    "normal",           "error-status",     "warning-status", "response-flag-clear", "other-command",
    "non-zero-result",  "other-group-bits", "short-response", "partial-then-error",  "byte-loop-copy",
    "seed-in-registers"};

constexpr size_t kSeedMaterialBytes = 74;           // response bytes 4..77
constexpr size_t kMaxVariableSize = 64 * 1024;      // larger variables are refused
constexpr uint32_t kDefaultVariableAttributes = 7;  // non-volatile, boot and runtime access
constexpr size_t kCmosBytes = 256;

struct VariableSpec {
  std::u16string Name;
  std::string NameText;  // as written, for reports
  EFI_GUID Guid{};
  uint32_t Attributes = kDefaultVariableAttributes;
  std::vector<uint8_t> Data;
  std::optional<EFI_STATUS> ReadStatus;  // GetVariable of this variable fails with it
};

struct ModuleSpec {
  std::string Name;
  EFI_GUID Guid{};
  bool BeforeOurs = true;
  std::optional<std::string> Message;  // text printed instead of "Name.ENTRY([GUID])"
};

struct PcdSpec {
  uint8_t Initial = 0;
  std::optional<EFI_STATUS> SetStatus;  // Set8 fails with it and leaves the value
};

struct CsmeSpec {
  CsmeMode Mode = CsmeMode::Normal;
  std::optional<EFI_STATUS> Status;
  std::optional<uint32_t> ShortCount;
  std::array<uint8_t, kSeedMaterialBytes> Seed{};
  // The header bits of a response the module does not examine (group byte,
  // bits 16-23), when not the engine's own; set by the seed-residue run only.
  std::optional<uint32_t> UncheckedHeaderBits;
};

struct RtcSpec {
  int Year = 2024;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int AdvanceMinutes = 0;                // clock step between repeated boots
  std::map<uint8_t, uint8_t> Registers;  // raw register bytes set after the date and time
};

struct HobSpec {
  uint32_t MemorySize = 0x10000;
  std::optional<EFI_STATUS> CreateStatus;  // CreateHob fails with it
  bool NoHob = false;                      // CreateHob succeeds but hands back no HOB
};

struct ServicesSpec {
  std::optional<EFI_STATUS> NotifyStatus;  // NotifyPpi fails with it
};

// What the scenario states its boot ends with ([expect]); peisim check compares.
struct ExpectSpec {
  bool Stated = false;
  std::optional<uint8_t> Level;  // the level the module decides
  std::optional<uint8_t> Pcd;    // what the PCD holds after the boot
  std::optional<bool> SeedHob;   // the seed HOB is published
  std::string Fault;             // the kind of the first platform fault; empty: none
};

struct Scenario {
  std::string Name;
  std::string Description;
  std::string Origin;  // file path, or "built-in NAME"
  std::map<uint32_t, uint64_t> Msrs;
  std::array<PpiTiming, kPpiKindCount> Ppis{PpiTiming::Before, PpiTiming::Before, PpiTiming::Before, PpiTiming::After};
  std::vector<VariableSpec> Variables;
  PcdSpec Pcd;
  CsmeSpec Csme;
  RtcSpec Rtc;
  std::array<std::optional<uint8_t>, kCmosBytes> Cmos{};  // bytes the scenario sets
  HobSpec Hob;
  ServicesSpec Services;
  std::vector<ModuleSpec> Modules;
  ExpectSpec Expect;

  PpiTiming Timing(PpiKind Kind) const { return Ppis[static_cast<size_t>(Kind)]; }
};

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_SCENARIO_H_
