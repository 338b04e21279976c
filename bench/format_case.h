// One benchmark case of bench_format: a text that every engine build renders
// from its format and each peer from its own equivalent, all checked to be
// byte-identical before anything is timed. Benchmarks are named
// "<side>/<group>/<case>", side being an engine build (host, plain, image), a
// peer (snprintf, stb, stb64 for stb_sprintf with STB_SPRINTF_MIN 64, fmt) or "memcpy", the copy of the expected text
// alone; scripts/format-ratios pairs them.
#ifndef PEIM_BENCH_FORMAT_CASE_H_
#define PEIM_BENCH_FORMAT_CASE_H_

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stb/stb_sprintf.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine_builds.h"

// stb_sprintf with STB_SPRINTF_MIN 64 (stb_sprintf_min64_impl.c).
extern "C" int stbsp64_snprintf(char* Buffer, int Count, const char* Format, ...);

namespace peim::bench {

constexpr size_t kDebugBufferSize = 255;

// Which peers have an equivalent of a case: grouping with "," exists only as
// stb_sprintf's "'" flag (glibc and {fmt} group only under a locale).
enum class Peers { All, StbOnly };

// What one side rendered, for the check before timing.
struct RenderCheck {
  std::string Side;
  std::string Text;
};
struct CaseCheck {
  std::string Name;
  std::string Expected;
  std::vector<RenderCheck> Renders;
};
std::vector<CaseCheck>& Checks();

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
template <typename... T>
auto Args(T... Values) {
  return std::make_tuple(Values...);
}

// A format as a run-time value, read through a volatile pointer on every call
// as the other sides read theirs: the compiler sees no constant format.
inline const char* RuntimeFormat(const char* Format) {
  const char* volatile Held = Format;
  return Held;
}

// {fmt} into a bounded buffer, terminated as the C formatters do: format_to_n
// with a format read at run time (fmt::runtime), as DebugPrint reads its own,
// not one checked or compiled into the caller.
template <typename... T>
size_t FmtTo(char* Buffer, size_t Size, const char* Format, T&&... Values) {
  const auto Result = fmt::format_to_n(Buffer, Size - 1, fmt::runtime(Format), std::forward<T>(Values)...);
  *Result.out = 0;
  return Result.size;
}

// Formats reach the calls through a volatile pointer, so that no compiler
// turns a constant format into a copy.
template <typename Call>
void TimeRenders(benchmark::State& State, const char* Format, size_t Size, Call Render) {
  const char* volatile Held = Format;
  char Buffer[kDebugBufferSize + 1];
  for (auto _ : State) {
    Render(Buffer, Size, Held);
    benchmark::DoNotOptimize(Buffer);
    benchmark::ClobberMemory();
  }
}

// Every benchmark as a plain call as well, for the instruction counts of
// CountInstructions (bench_format --count).
struct CountedRender {
  std::string Name;
  std::function<void(char* Buffer)> Render;
};
std::vector<CountedRender>& CountedRenders();

template <typename Call>
void Register(const std::string& Side, const std::string& Case, const char* Format, size_t Size, Call Render) {
  benchmark::RegisterBenchmark((Side + "/" + Case).c_str(),
                               [=](benchmark::State& State) { TimeRenders(State, Format, Size, Render); });
  CountedRenders().push_back({Side + "/" + Case, [=](char* Buffer) {
                                const char* volatile Held = Format;
                                Render(Buffer, Size, Held);
                                benchmark::DoNotOptimize(Buffer);
                                benchmark::ClobberMemory();
                              }});
}

// What a render left in Buffer: the text in front of the terminator, as long as
// the call says it is (a peer reports the untruncated length).
inline std::string Captured(const char* Buffer, size_t Reported, size_t Size) {
  const size_t Length = Reported < Size ? Reported : Size - 1;
  return std::string(Buffer, Length) + (Buffer[Length] == 0 ? "" : "<unterminated>");
}

// Registers the case on every engine build, on the peers that have an
// equivalent, and the memcpy floor of its text. CFormat and CArgs serve glibc
// and both stb_sprintf builds; Fmt is a call (Buffer, Size) -> length of {fmt},
// whose format it reads at run time (RuntimeFormat).
template <typename EngineArgs, typename CArgs, typename FmtCall>
void AddCase(const std::string& Group, const std::string& Name, const std::string& Expected, const char* EngineFormat,
             EngineArgs Engine, const char* CFormat, CArgs C, FmtCall Fmt, Peers With = Peers::All,
             size_t Size = kDebugBufferSize) {
  const std::string Case = Group + "/" + Name;
  CaseCheck Check{Case, Expected, {}};
  char Buffer[kDebugBufferSize + 1];

  for (const EngineBuild& Build : EngineBuilds()) {
    auto Render = [Engine, Format = Build.Format](char* Out, size_t OutSize, const char* F) {
      return std::apply([&](auto... A) { return Format(Out, OutSize, F, A...); }, Engine);
    };
    Check.Renders.push_back({Build.Name, Captured(Buffer, Render(Buffer, Size, EngineFormat), Size)});
    Register(Build.Name, Case, EngineFormat, Size, Render);
  }
  auto Glibc = [C](char* Out, size_t OutSize, const char* F) {
    return std::apply([&](auto... A) { return std::snprintf(Out, OutSize, F, A...); }, C);
  };
  auto Stb = [C](char* Out, size_t OutSize, const char* F) {
    return std::apply([&](auto... A) { return stbsp_snprintf(Out, static_cast<int>(OutSize), F, A...); }, C);
  };
  auto Stb64 = [C](char* Out, size_t OutSize, const char* F) {
    return std::apply([&](auto... A) { return stbsp64_snprintf(Out, static_cast<int>(OutSize), F, A...); }, C);
  };
  auto Fmtlib = [Fmt](char* Out, size_t OutSize, const char*) { return Fmt(Out, OutSize); };
  if (With == Peers::All) {
    Check.Renders.push_back({"snprintf", Captured(Buffer, static_cast<size_t>(Glibc(Buffer, Size, CFormat)), Size)});
    Register("snprintf", Case, CFormat, Size, Glibc);
    Check.Renders.push_back({"fmt", Captured(Buffer, Fmtlib(Buffer, Size, CFormat), Size)});
    Register("fmt", Case, CFormat, Size, Fmtlib);
  }
  Check.Renders.push_back({"stb", Captured(Buffer, static_cast<size_t>(Stb(Buffer, Size, CFormat)), Size)});
  Register("stb", Case, CFormat, Size, Stb);
  Check.Renders.push_back({"stb64", Captured(Buffer, static_cast<size_t>(Stb64(Buffer, Size, CFormat)), Size)});
  Register("stb64", Case, CFormat, Size, Stb64);

  const std::string Floor = Expected;
  Register("memcpy", Case, CFormat, Size, [Floor](char* Out, size_t, const char*) {
    std::memcpy(Out, Floor.data(), Floor.size() + 1);
    return Floor.size();
  });
  Checks().push_back(std::move(Check));
}

// The module's messages, by the engine format of each: the built-in
// scenarios' counts weight them (see MessageWeights).
struct MessageCase {
  std::string Name;
  std::string Format;
};
std::vector<MessageCase>& MessageCases();

// Registers every case of the three groups.
void AddMessageCases();
void AddDirectiveCases();
void AddFeatureCases();

}  // namespace peim::bench

#endif  // PEIM_BENCH_FORMAT_CASE_H_
