// The format engine's three builds against glibc snprintf, stb_sprintf and
// {fmt}, case by case (format_cases.cpp), in one process. Every render of every
// case must give the expected text before anything is timed.
//
// PEIM_BENCH_MESSAGES names a JSON list of the texts the module printed in the
// built-in scenarios (scripts/run-benchmarks writes it); each text is matched
// to its message case by the case's engine format, and the counts go into the
// benchmark context as "weight:message/<case>" for scripts/format-ratios. A
// text that matches no message case stops the run: the cases have fallen
// behind the module's messages.
//
// bench_format --count N, run under callgrind with --collect-atstart=no,
// renders every benchmark's case N times with collection on and dumps the
// counts after each under the benchmark's name (scripts/format-instructions
// reads them): instructions per call, which other load does not move.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "format_case.h"

namespace peim::bench {
namespace {

// Skips a directive's flags, width and precision; returns its conversion character.
const char* ConversionOf(const char* Directive) {
  ++Directive;
  while (*Directive != 0 && std::strchr(" +,-.lL*0123456789", *Directive) != nullptr) ++Directive;
  return Directive;
}

// Whether Text is a rendering of Format: literal characters stand for
// themselves, "\n" for "\r\n", a directive for one or more characters.
bool MatchesFormat(const char* Format, const char* Text) {
  if (*Format == 0) return *Text == 0;
  if (*Format == '%') {
    const char* Rest = ConversionOf(Format) + 1;
    for (const char* Next = Text + 1; *(Next - 1) != 0; ++Next) {
      if (MatchesFormat(Rest, Next)) return true;
    }
    return false;
  }
  if (*Format == '\n') return Text[0] == '\r' && Text[1] == '\n' && MatchesFormat(Format + 1, Text + 2);
  return *Format == *Text && MatchesFormat(Format + 1, Text + 1);
}

bool AddMessageWeights() {
  const char* Path = std::getenv("PEIM_BENCH_MESSAGES");
  if (Path == nullptr) return true;
  std::ifstream In(Path);
  const nlohmann::json Texts = nlohmann::json::parse(In, nullptr, false);
  if (!Texts.is_array()) {
    std::fprintf(stderr, "bench_format: %s is not a JSON list of texts\n", Path);
    return false;
  }
  std::map<std::string, int> Counts;
  for (const MessageCase& Message : MessageCases()) Counts[Message.Name] = 0;
  for (const auto& Text : Texts) {
    const std::string T = Text.get<std::string>();
    const MessageCase* Found = nullptr;
    for (const MessageCase& Message : MessageCases()) {
      if (MatchesFormat(Message.Format.c_str(), T.c_str())) Found = &Message;
    }
    if (Found == nullptr) {
      std::fprintf(stderr, "bench_format: no message case renders \"%s\"\n", T.c_str());
      return false;
    }
    ++Counts[Found->Name];
  }
  for (const auto& [Name, Count] : Counts) benchmark::AddCustomContext("weight:message/" + Name, std::to_string(Count));
  std::fprintf(stderr, "message weights: %zu texts of the built-in scenarios matched\n", Texts.size());
  return true;
}

// Every side of every case must give the expected text.
bool AllCasesRenderTheirText() {
  bool Ok = true;
  size_t Renders = 0;
  for (const CaseCheck& Check : Checks()) {
    for (const RenderCheck& Render : Check.Renders) {
      ++Renders;
      if (Render.Text != Check.Expected) {
        std::fprintf(stderr, "case %s: expected \"%s\", %s gave \"%s\"\n", Check.Name.c_str(), Check.Expected.c_str(),
                     Render.Side.c_str(), Render.Text.c_str());
        Ok = false;
      }
    }
  }
  std::fprintf(stderr, "format cases: %zu cases, %zu renders checked, %s\n", Checks().size(), Renders,
               Ok ? "all identical" : "MISMATCH");
  return Ok;
}

// One callgrind dump per benchmark: the instructions of Calls renders.
int CountInstructions(const char* CallsText) {
  const long Calls = std::strtol(CallsText, nullptr, 10);
  if (Calls <= 0) {
    std::fprintf(stderr, "bench_format: --count takes a positive number of calls\n");
    return 2;
  }
  if (!RUNNING_ON_VALGRIND) std::fprintf(stderr, "bench_format: --count counts only under callgrind\n");
  char Buffer[kDebugBufferSize + 1];
  for (const CountedRender& Counted : CountedRenders()) {
    Counted.Render(Buffer);  // first call outside the count: lazy binding, cold caches
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (long Call = 0; Call < Calls; ++Call) Counted.Render(Buffer);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(Counted.Name.c_str());
  }
  std::fprintf(stderr, "bench_format: %zu benchmarks counted, %ld calls each\n", CountedRenders().size(), Calls);
  return 0;
}

}  // namespace
}  // namespace peim::bench

int main(int argc, char** argv) {
  using namespace peim::bench;
  AddMessageCases();
  AddDirectiveCases();
  AddFeatureCases();
  if (!AllCasesRenderTheirText()) return 1;
  if (argc == 3 && std::string(argv[1]) == "--count") return CountInstructions(argv[2]);
  for (const EngineBuild& Build : EngineBuilds()) benchmark::AddCustomContext("build:" + Build.Name, Build.Description);
  if (!AddMessageWeights()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
