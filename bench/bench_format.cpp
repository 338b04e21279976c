// The format engine against the C library's snprintf, case by case: the
// module's own messages and a mix of directives, each with the nearest C
// format. Before timing, every case must render its expected text on both
// sides (the engine's hexadecimal is upper case, its "\n" is "\r\n").
// Benchmarks are named "engine/<group>/<case>" and "snprintf/<group>/<case>";
// scripts/run-benchmarks pairs them into time ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "include/efi_types.h"
#include "print/format.h"

namespace {

constexpr UINTN kDebugBufferSize = 255;

// A case whose two renders are checked before any timing.
struct CaseCheck {
  std::string Name;
  std::string Expected;
  std::string Engine;
  std::string C;
};
std::vector<CaseCheck>& Checks() {
  static std::vector<CaseCheck> All;
  return All;
}

// Engine arguments are 64-bit slots: integers widened, pointers as they are.
template <typename T>
auto Slot(T Value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<const void*>(Value);
  } else {
    return static_cast<UINT64>(Value);
  }
}
template <typename... T>
auto Slots(T... Values) {
  return std::make_tuple(Slot(Values)...);
}

// Formats reach the calls through a volatile pointer, so that no compiler
// folds a constant format into a copy.
template <typename Call>
void TimeRenders(benchmark::State& State, const char* Format, Call Render) {
  const char* volatile Held = Format;
  char Buffer[kDebugBufferSize];
  for (auto _ : State) {
    Render(Buffer, Held);
    benchmark::DoNotOptimize(Buffer);
    benchmark::ClobberMemory();
  }
}

template <typename EngineArgs, typename CArgs>
void AddCase(const std::string& Group, const std::string& Name, const std::string& Expected, const char* EngineFormat,
             EngineArgs Engine, const char* CFormat, CArgs C) {
  auto RenderEngine = [Engine](char* Buffer, const char* Format) {
    return std::apply([&](auto... A) { return FormatAsciiToBuffer(Buffer, kDebugBufferSize, Format, A...); }, Engine);
  };
  auto RenderC = [C](char* Buffer, const char* Format) {
    return std::apply([&](auto... A) { return std::snprintf(Buffer, kDebugBufferSize, Format, A...); }, C);
  };
  char EngineText[kDebugBufferSize];
  char CText[kDebugBufferSize];
  const UINTN EngineLength = RenderEngine(EngineText, EngineFormat);
  const int CLength = RenderC(CText, CFormat);
  Checks().push_back({Group + "/" + Name, Expected, std::string(EngineText, EngineLength),
                      std::string(CText, CLength < 0 ? 0 : static_cast<size_t>(CLength))});

  benchmark::RegisterBenchmark(("engine/" + Group + "/" + Name).c_str(),
                               [=](benchmark::State& State) { TimeRenders(State, EngineFormat, RenderEngine); });
  benchmark::RegisterBenchmark(("snprintf/" + Group + "/" + Name).c_str(),
                               [=](benchmark::State& State) { TimeRenders(State, CFormat, RenderC); });
}

struct TimeRecord {
  UINT16 Year;
  UINT8 Month, Day, Hour, Minute, Second, Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight, Pad2;
};

constexpr UINT8 kBootGuid[16] = {0x97, 0x58, 0xC7, 0x79, 0xA4, 0x9B, 0x28, 0x4D,
                                 0x9A, 0x05, 0x74, 0x8E, 0x53, 0x55, 0x57, 0x5D};
constexpr TimeRecord kBootTime = {2023, 7, 4, 9, 5, 0, 0, 0, 0, 0, 0};

// The module's messages, with the argument values of a typical boot.
void AddMessageCases() {
  const std::string G = "message";
  AddCase(G, "core_capabilities", "Core Capabilities MSR (0xCF) value = 0x4805\r\n",
          "Core Capabilities MSR (0xCF) value = 0x%x\n", Slots(0x4805u),
          "Core Capabilities MSR (0xCF) value = 0x%X\r\n", std::make_tuple(0x4805u));
  AddCase(G, "brand_identity", "Brand Identity MSR (0xAE) value = 0x8\r\n", "Brand Identity MSR (0xAE) value = 0x%x\n",
          Slots(0x8u), "Brand Identity MSR (0xAE) value = 0x%X\r\n", std::make_tuple(0x8u));
  AddCase(G, "brand_not_supported", "Brand Identity MSR is not supported.\r\n",
          "Brand Identity MSR is not supported.\n", Slots(), "Brand Identity MSR is not supported.\r\n",
          std::make_tuple());
  AddCase(G, "brand_refused", "NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\r\n",
          "NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\n", Slots(),
          "NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\r\n", std::make_tuple());
  AddCase(G, "variable_ppi_missing", "Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\r\n",
          "Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\n", Slots(),
          "Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\r\n", std::make_tuple());
  AddCase(G, "variable_failed", "Failed to get the variable\r\n", "Failed to get the variable\n", Slots(),
          "Failed to get the variable\r\n", std::make_tuple());
  AddCase(G, "set_dynamics", "Set Dynamics PcdNvmeRecoverySupported = 1\r\n",
          "Set Dynamics PcdNvmeRecoverySupported = %d\n", Slots(1), "Set Dynamics PcdNvmeRecoverySupported = %d\r\n",
          std::make_tuple(1));
  AddCase(G, "seed_skipped", "NVMe Recovery Function is not supported, skip csme seed request.\r\n",
          "NVMe Recovery Function is not supported, skip csme seed request.\n", Slots(),
          "NVMe Recovery Function is not supported, skip csme seed request.\r\n", std::make_tuple());
  AddCase(G, "function_start", "PeiHeciGetBiosSeed(): Start\r\n", "%a(): Start\n", Slots("PeiHeciGetBiosSeed"),
          "%s(): Start\r\n", std::make_tuple("PeiHeciGetBiosSeed"));
  AddCase(G, "heci_missing", "HeciWrapperSendWithAck () - HECI Control could not be found!\r\n",
          "%a () - HECI Control could not be found!\n", Slots("HeciWrapperSendWithAck"),
          "%s () - HECI Control could not be found!\r\n", std::make_tuple("HeciWrapperSendWithAck"));
  AddCase(G, "seed_failed", "Seed request is failed. \r\n", "Seed request is failed. \n", Slots(),
          "Seed request is failed. \r\n", std::make_tuple());
}

// Directives one by one, with width, precision and flags, 32- and 64-bit
// decimal and hexadecimal, strings and characters, and the composites with a
// C equivalent spelled out field by field.
void AddDirectiveCases() {
  const std::string G = "directive";
  const auto C = [](auto... A) { return std::make_tuple(A...); };
  AddCase(G, "d", "42", "%d", Slots(42), "%d", C(42));
  AddCase(G, "d_width", "   42", "%5d", Slots(42), "%5d", C(42));
  AddCase(G, "d_left", "42   |", "%-5d|", Slots(42), "%-5d|", C(42));
  AddCase(G, "d_zero_negative", "-0042", "%05d", Slots(-42), "%05d", C(-42));
  AddCase(G, "d_plus", "+5", "%+d", Slots(5), "%+d", C(5));
  AddCase(G, "d_space", " 5", "% d", Slots(5), "% d", C(5));
  AddCase(G, "d_precision", "007", "%.3d", Slots(7), "%.3d", C(7));
  AddCase(G, "d_min32", "-2147483648", "%d", Slots(INT32_MIN), "%d", C(INT32_MIN));
  AddCase(G, "d_star", "   42", "%*d", Slots(5, 42), "%*d", C(5, 42));
  AddCase(G, "u", "4294967291", "%u", Slots(-5), "%u", C(4294967291u));
  AddCase(G, "ld_min64", "-9223372036854775808", "%ld", Slots(INT64_MIN), "%lld", C(static_cast<long long>(INT64_MIN)));
  AddCase(G, "lu", "18446744073709551611", "%lu", Slots(-5), "%llu", C(18446744073709551611ull));
  AddCase(G, "x", "FF", "%x", Slots(255), "%X", C(255u));
  AddCase(G, "x_width", "      FF", "%8x", Slots(255), "%8X", C(255u));
  AddCase(G, "X_width", "000000FF", "%8X", Slots(255), "%08X", C(255u));
  AddCase(G, "x_32", "DEADBEEF", "%x", Slots(0xDEADBEEFu), "%X", C(0xDEADBEEFu));
  AddCase(G, "lx", "FFFFFFFFFFFFFFFF", "%lx", Slots(-1), "%llX", C(~0ull));
  AddCase(G, "lx_zero", "123456789ABCDEF0", "%016lx", Slots(0x123456789ABCDEF0ull), "%016llX",
          C(0x123456789ABCDEF0ull));
  AddCase(G, "p", "0000000000001234", "%16p", Slots(0x1234), "%016llX", C(0x1234ull));
  AddCase(G, "a", "PeiHeciGetBiosSeed", "%a", Slots("PeiHeciGetBiosSeed"), "%s", C("PeiHeciGetBiosSeed"));
  AddCase(G, "a_left", "ab      |", "%-8a|", Slots("ab"), "%-8s|", C("ab"));
  AddCase(G, "a_width", "      ab", "%8a", Slots("ab"), "%8s", C("ab"));
  AddCase(G, "a_precision", "ab", "%.2a", Slots("abc"), "%.2s", C("abc"));
  AddCase(G, "c", "A", "%c", Slots('A'), "%c", C('A'));
  AddCase(G, "percent", "100%", "100%%", Slots(), "100%%", C());
  AddCase(G, "mixed", "Seed: 78 of 78, flags 0x000023F0\r\n", "%a: %d of %u, flags 0x%08x\n",
          Slots("Seed", 78, 78, 0x23F0), "%s: %d of %u, flags 0x%08X\r\n", C("Seed", 78, 78u, 0x23F0u));
  AddCase(G, "guid", "[79C75897-9BA4-4D28-9A05-748E5355575D]", "[%g]", Slots(kBootGuid),
          "[%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X]",
          C(0x79C75897u, 0x9BA4u, 0x4D28u, 0x9Au, 0x05u, 0x74u, 0x8Eu, 0x53u, 0x55u, 0x57u, 0x5Du));
  AddCase(G, "time", "07/04/2023  09:05", "%t", Slots(&kBootTime), "%02d/%02d/%04d  %02d:%02d", C(7, 4, 2023, 9, 5));
}

// Both sides must give the expected text before anything is timed.
bool AllCasesRenderTheirText() {
  bool Ok = true;
  for (const CaseCheck& Check : Checks()) {
    if (Check.Engine != Check.Expected || Check.C != Check.Expected) {
      std::fprintf(stderr, "case %s: expected \"%s\", engine \"%s\", snprintf \"%s\"\n", Check.Name.c_str(),
                   Check.Expected.c_str(), Check.Engine.c_str(), Check.C.c_str());
      Ok = false;
    }
  }
  std::fprintf(stderr, "format cases: %zu checked, %s\n", Checks().size(), Ok ? "all identical" : "MISMATCH");
  return Ok;
}

}  // namespace

int main(int argc, char** argv) {
  AddMessageCases();
  AddDirectiveCases();
  if (!AllCasesRenderTheirText()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
