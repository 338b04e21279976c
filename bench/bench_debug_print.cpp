// DebugPrint per call: a message without a marker (every message of the
// module), a module-entry message and a PEI-core-entry message, which on the
// steady state of a full history shifts two slots before recording. The port
// accesses per call are reported as the counter "port_accesses".
#include <benchmark/benchmark.h>

#include "bench/counting_machine.h"
#include "include/debug_print.h"
#include "include/efi_types.h"

namespace {

// 7E2DADD1-8563-4A84-A66F-3C6647985DBF (PlatformInitPei).
constexpr EFI_GUID kModuleGuid = {0x7E2DADD1, 0x8563, 0x4A84, {0xA6, 0x6F, 0x3C, 0x66, 0x47, 0x98, 0x5D, 0xBF}};
constexpr uint8_t kTraceFlag = 0x98;
constexpr uint8_t kTraceCount = 0x99;
constexpr uint8_t kHistoryFull = 3;

template <typename Print>
void TimePrints(benchmark::State& State, Print Call) {
  peim::bench::CountingMachine Machine;
  Machine.Bank()[kTraceFlag] = 1;
  Machine.Bank()[kTraceCount] = kHistoryFull;
  Machine.Rtc()[0x08] = 0x07;
  Machine.Rtc()[0x07] = 0x04;
  Machine.Rtc()[0x04] = 0x09;
  Machine.Rtc()[0x02] = 0x30;
  peim::host::ScopedHostMachine Installed(Machine);
  for (auto _ : State) benchmark::DoNotOptimize(Call());
  State.counters["port_accesses"] =
      benchmark::Counter(static_cast<double>(Machine.Accesses()), benchmark::Counter::kAvgIterations);
}

void NoMarker(benchmark::State& State) {
  const char* volatile Format = "Set Dynamics PcdNvmeRecoverySupported = %d\n";
  TimePrints(State, [&] { return DebugPrint(DEBUG_INFO, Format, 1); });
}

void ModuleEntry(benchmark::State& State) {
  const char* volatile Format = "%a.ENTRY([%g])\n";
  TimePrints(State, [&] { return DebugPrint(DEBUG_INFO, Format, "PlatformInitPei", &kModuleGuid); });
}

void PeiCoreEntry(benchmark::State& State) {
  const char* volatile Format = "PEICORE.ENTRY([%g])\n";
  TimePrints(State, [&] { return DebugPrint(DEBUG_INFO, Format, &kModuleGuid); });
}

}  // namespace

BENCHMARK(NoMarker)->Name("debug_print/no_marker");
BENCHMARK(ModuleEntry)->Name("debug_print/module_entry");
BENCHMARK(PeiCoreEntry)->Name("debug_print/pei_core_entry_full_history");

BENCHMARK_MAIN();
