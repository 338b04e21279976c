// Fuzzes the module's firmware image itself: peim.efi, as the firmware build
// links it (embedded in this target at build time), boots on the emulated CPU
// on a platform state that the input chooses, and the host build of the module
// boots on the same state as the oracle.
// Input: the two policy MSRs (present or not, values), each PPI's timing, the
// two policy variables (present, size, attributes, bytes, a forced GetVariable
// status), the PCD and a Set8 failure, the CSME's behaviour, status, short
// count and seed material, the RTC's date, time, advance and raw registers,
// CMOS bytes, the HOB memory size and CreateHob's answer, NotifyPpi's answer,
// other modules with their entry texts, one or two boots on one bank.
// A finding: any difference in what the platform observes between the image
// and the host build (DifferencesFromHost: PCD, notifications, HOBs and HOB
// memory, the CMOS bank, every port access, every message, MSR and variable
// reads), any fault of the strict machine the host build does not share, any
// seed residue (each image boot is run again with the complemented seed), any
// stack over the budget.
// Guidance: the image's own code. Every block of the image that the emulated
// CPU enters bumps one of libFuzzer's extra counters, one per image RVA; the
// host code's coverage counters (the host build, the emulator, the runner) are
// cleared before libFuzzer reads them, so that they guide nothing. At exit the
// target prints how many of the image's basic blocks (static disassembly by
// the link map) the inputs it ran have reached.
// PEIM_FUZZ_IMAGE=FILE replaces the embedded image (its map beside it, FILE
// with ".map"): a planted change is then fuzzed from the same corpus.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/image_coverage.h"
#include "emu/link_map.h"
#include "fuzz/documented_values.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tools/peisim/boot/boot_observables.h"
#include "tools/peisim/boot/boot_runner.h"
#include "tools/peisim/boot/image_residue.h"
#include "tools/peisim/boot/image_runner.h"
#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/scenarios/scenario.h"

// The image and its link map, as the firmware build made them.
asm(".pushsection .rodata.peim_fuzz_image,\"a\"\n"
    ".balign 16\n"
    ".globl peim_fuzz_image, peim_fuzz_image_end, peim_fuzz_map, peim_fuzz_map_end\n"
    ".hidden peim_fuzz_image, peim_fuzz_image_end, peim_fuzz_map, peim_fuzz_map_end\n"
    "peim_fuzz_image:\n"
    ".incbin \"" PEIM_FUZZ_IMAGE_FILE
    "\"\n"
    "peim_fuzz_image_end:\n"
    ".balign 16\n"
    "peim_fuzz_map:\n"
    ".incbin \"" PEIM_FUZZ_MAP_FILE
    "\"\n"
    "peim_fuzz_map_end:\n"
    ".popsection\n");
extern "C" const uint8_t peim_fuzz_image[];
extern "C" const uint8_t peim_fuzz_image_end[];
extern "C" const char peim_fuzz_map[];
extern "C" const char peim_fuzz_map_end[];

// The instrumented host code's counters (absent in a build without them).
extern "C" uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern "C" uint8_t __stop___sancov_cntrs[] __attribute__((weak));

namespace {

using namespace peim;
using namespace peim::peisim;
namespace documented = peim::fuzz::documented;

// One counter per image RVA, read by libFuzzer after every input.
constexpr size_t kMaxImageRva = 64 * 1024;
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t g_image_blocks[kMaxImageRva];

constexpr size_t kMaxModules = 3;
constexpr size_t kMaxModuleText = 300;
constexpr size_t kMaxNameLength = 24;
constexpr size_t kMaxCmosWrites = 16;
constexpr size_t kMaxRtcRegisters = 4;
constexpr uint8_t kRtcRegisters = 0x0E;
constexpr uint32_t kMaxShortCount = 96;
constexpr int kMaxAdvanceMinutes = 60 * 24 * 400;
constexpr uint32_t kHobMemorySizes[] = {0x10000, 64, 0x60, 0x80, 0x100, 0x1000};

struct Target {
  std::vector<uint8_t> Bytes;
  std::string MapText;
  std::unique_ptr<ImageRunner> Runner;
  std::vector<emu::MapFunction> Functions;
};

std::string Text(const char* Begin, const char* End) { return std::string(Begin, End); }

Target& TheTarget() {
  static Target* T = [] {
    auto* Made = new Target;
    std::string Name = "peim.efi";
    if (const char* Override = std::getenv("PEIM_FUZZ_IMAGE")) {
      Name = Override;
      Made->Bytes = ReadFileBytes(Override, kMaxImageFileSize);
      const std::vector<uint8_t> Map = ReadFileBytes(emu::LinkMap::PathBeside(Override), kMaxMapFileSize);
      Made->MapText.assign(Map.begin(), Map.end());
    } else {
      Made->Bytes.assign(peim_fuzz_image, peim_fuzz_image_end);
      Made->MapText = Text(peim_fuzz_map, peim_fuzz_map_end);
    }
    std::string Error;
    const std::optional<emu::LinkMap> Map = emu::LinkMap::Parse(Made->MapText, Error);
    FUZZ_REQUIRE(Map.has_value());
    const auto Print = Map->Rva("DebugPrint");
    const auto Check = Map->Rva("HasEntryMarker");
    FUZZ_REQUIRE(Print.has_value() && Check.has_value());
    FUZZ_REQUIRE(!Map->Functions().empty());
    Made->Functions = Map->Functions();
    Made->Runner = std::make_unique<ImageRunner>(
        Name, Made->Bytes, emu::ImageMessageSites{*Print, *Check, Map->Rva("PeiHeciGetBiosSeed")});
    Made->Runner->SetBlockObserver([](uint32_t Rva) {
      if (Rva < kMaxImageRva && g_image_blocks[Rva] != UINT8_MAX) ++g_image_blocks[Rva];
    });
    return Made;
  }();
  return *T;
}

// The image's basic blocks that the inputs run so far have reached.
void ReportBlocks() {
  Target& T = TheTarget();
  std::string Error;
  const std::optional<emu::PeImage> Image = emu::PeImage::Parse(T.Bytes, Error);
  if (!Image) return;
  std::vector<uint8_t> Memory(Image->SizeOfImage());
  if (!Image->Load(Image->PreferredBase(), Memory, Error)) return;
  const emu::ImageCoverage Coverage = emu::MeasureCoverage(Memory, T.Functions, T.Runner->Executed());
  std::fprintf(stderr, "fuzz_image_boot: the image's basic blocks reached: %zu of %zu (functions %zu of %zu)\n",
               Coverage.CoveredBlocks(), Coverage.TotalBlocks(), Coverage.CoveredFunctions(),
               Coverage.Functions.size());
}

std::optional<EFI_STATUS> TakeStatus(peim::fuzz::FuzzInput& In) {
  const uint8_t Code = In.TakeInteger<uint8_t>();
  if (Code == 0) return std::nullopt;
  // Bit 7: an error; the rest: the status code (0 is EFI_SUCCESS).
  const EFI_STATUS Value = Code & 0x3F;
  if ((Code & 0x40) != 0 && Value == 0) return EFI_SUCCESS;
  return (Code & 0x80) != 0 ? (kEfiErrorBit | Value) : Value;
}

std::string TakeName(peim::fuzz::FuzzInput& In) {
  std::string Name = In.TakeText().substr(0, kMaxNameLength);
  return Name.empty() ? "Module" : Name;
}

EFI_GUID TakeGuid(peim::fuzz::FuzzInput& In) {
  EFI_GUID Guid{};
  In.Take(&Guid, sizeof(Guid));
  return Guid;
}

void TakeVariable(peim::fuzz::FuzzInput& In, Scenario& Setup, std::u16string_view Name, std::string_view GuidText) {
  const uint8_t Control = In.TakeInteger<uint8_t>();
  VariableSpec Variable;
  Variable.Name = std::u16string(Name);
  for (char16_t C : Name) Variable.NameText += static_cast<char>(C);
  Variable.Guid = documented::GuidFromText(GuidText);
  if ((Control & 2) != 0) Variable.Attributes = In.TakeInteger<uint32_t>();
  Variable.ReadStatus = TakeStatus(In);
  const size_t Size = In.TakeInteger<uint8_t>() % 48;
  Variable.Data.resize(Size);
  In.Take(Variable.Data.data(), Size);
  if ((Control & 1) == 0) return;  // absent
  Setup.Variables.push_back(std::move(Variable));
}

Scenario TakeScenario(peim::fuzz::FuzzInput& In, int& Boots) {
  Scenario Setup;
  Setup.Name = "fuzz";
  const uint8_t Flags = In.TakeInteger<uint8_t>();
  Boots = (Flags & 1) != 0 ? 2 : 1;
  for (uint32_t Msr : {documented::kCoreCapabilitiesMsr, documented::kBrandIdentityMsr}) {
    const bool Present = (In.TakeInteger<uint8_t>() & 1) == 0;
    const uint64_t Value = In.TakeInteger<uint64_t>();
    if (Present) Setup.Msrs[Msr] = Value;
  }
  const uint8_t Timings = In.TakeInteger<uint8_t>();
  for (size_t K = 0; K < kPpiKindCount; ++K) Setup.Ppis[K] = static_cast<PpiTiming>(((Timings >> (2 * K)) & 3) % 3);
  TakeVariable(In, Setup, documented::kHiiVariable, documented::kHiiVariableGuid);
  TakeVariable(In, Setup, documented::kInfoVariable, documented::kInfoVariableGuid);
  Setup.Pcd.Initial = In.TakeInteger<uint8_t>();
  Setup.Pcd.SetStatus = TakeStatus(In);
  Setup.Csme.Mode = static_cast<CsmeMode>(In.TakeInteger<uint8_t>() % kCsmeModeCount);
  Setup.Csme.Status = TakeStatus(In);
  if (const uint8_t Short = In.TakeInteger<uint8_t>(); Short != 0) Setup.Csme.ShortCount = Short % kMaxShortCount;
  In.Take(Setup.Csme.Seed.data(), Setup.Csme.Seed.size());

  Setup.Rtc.Year = 2000 + In.TakeInteger<uint8_t>() % 100;
  Setup.Rtc.Month = 1 + In.TakeInteger<uint8_t>() % 12;
  Setup.Rtc.Day = 1 + In.TakeInteger<uint8_t>() % 28;
  Setup.Rtc.Hour = In.TakeInteger<uint8_t>() % 24;
  Setup.Rtc.Minute = In.TakeInteger<uint8_t>() % 60;
  Setup.Rtc.Second = In.TakeInteger<uint8_t>() % 60;
  Setup.Rtc.AdvanceMinutes = In.TakeInteger<uint32_t>() % kMaxAdvanceMinutes;
  for (size_t I = In.TakeInteger<uint8_t>() % (kMaxRtcRegisters + 1); I > 0; --I) {
    const uint8_t Register = In.TakeInteger<uint8_t>() % kRtcRegisters;
    Setup.Rtc.Registers[Register] = In.TakeInteger<uint8_t>();
  }
  for (size_t I = In.TakeInteger<uint8_t>() % (kMaxCmosWrites + 1); I > 0; --I) {
    const uint8_t Offset = In.TakeInteger<uint8_t>();
    Setup.Cmos[Offset] = In.TakeInteger<uint8_t>();
  }
  const uint8_t Hob = In.TakeInteger<uint8_t>();
  Setup.Hob.MemorySize = kHobMemorySizes[(Hob >> 1) % std::size(kHobMemorySizes)];
  Setup.Hob.CreateStatus = TakeStatus(In);
  Setup.Hob.NoHob = (Hob & 1) != 0 && !Setup.Hob.CreateStatus;
  Setup.Services.NotifyStatus = TakeStatus(In);

  for (size_t I = In.TakeInteger<uint8_t>() % (kMaxModules + 1); I > 0; --I) {
    ModuleSpec Module;
    const uint8_t Kind = In.TakeInteger<uint8_t>();
    Module.BeforeOurs = (Kind & 1) != 0;
    Module.Name = TakeName(In);
    Module.Guid = TakeGuid(In);
    if ((Kind & 2) != 0) Module.Message = In.TakeText().substr(0, kMaxModuleText);
    Setup.Modules.push_back(std::move(Module));
  }
  return Setup;
}

TraceBank BankOf(const Scenario& Setup) {
  TraceBank Bank{};
  for (size_t I = 0; I < Bank.size(); ++I) Bank[I] = Setup.Cmos[I].value_or(0);
  return Bank;
}

void Report(const char* What, int Boot, const std::vector<std::string>& Lines) {
  std::fprintf(stderr, "boot %d: %s:\n", Boot, What);
  for (const auto& Line : Lines) std::fprintf(stderr, "  %s\n", Line.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheTarget();
  std::atexit(ReportBlocks);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  peim::fuzz::FuzzInput In(Data, Size);
  int Boots = 1;
  const Scenario Setup = TakeScenario(In, Boots);
  Target& T = TheTarget();
  TraceBank HostBank = BankOf(Setup);
  TraceBank ImageBank = HostBank;
  bool Found = false;
  for (int Number = 1; Number <= Boots; ++Number) {
    const BootRecord Host = RunBoot(Setup, HostBank, Number);
    const BootRecord Image = RunImageBoot(Setup, ImageBank, Number, *T.Runner);
    HostBank = Host.CmosAfter;
    ImageBank = Image.CmosAfter;
    const std::vector<std::string> Differences = DifferencesFromHost(Host, Image);
    if (!Differences.empty()) {
      Report("the image and the host build differ", Number, Differences);
      Found = true;
    }
    const std::vector<std::string> Findings = ImageFindings(Image);
    if (!Findings.empty()) {
      Report("findings of the image", Number, Findings);
      Found = true;
    }
    if (!HostReadMissingMsr(Host) && !(Image.Image && Image.Image->MessagesCaptured)) {
      Report("the image's messages were not captured", Number, {});
      Found = true;
    }
  }
  FUZZ_REQUIRE(!Found);
  // Only the image's blocks guide the search.
  uint8_t* const HostCounters = __start___sancov_cntrs;
  uint8_t* const HostCountersEnd = __stop___sancov_cntrs;
  if (HostCounters != nullptr && HostCountersEnd > HostCounters)
    std::memset(HostCounters, 0, static_cast<size_t>(HostCountersEnd - HostCounters));
  return 0;
}
