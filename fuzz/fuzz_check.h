// Invariant checks of the fuzz targets: a violated invariant prints what broke
// and traps, which libFuzzer reports as a crash with the input saved.
#ifndef PEIM_FUZZ_FUZZ_CHECK_H_
#define PEIM_FUZZ_FUZZ_CHECK_H_

#include <cstdio>

namespace peim::fuzz {

[[noreturn]] inline void InvariantFailed(const char* What, const char* File, int Line) {
  std::fprintf(stderr, "invariant violated at %s:%d: %s\n", File, Line, What);
  std::fflush(stderr);
  __builtin_trap();
}

}  // namespace peim::fuzz

#define FUZZ_REQUIRE(Condition) \
  ((Condition) ? static_cast<void>(0) : ::peim::fuzz::InvariantFailed(#Condition, __FILE__, __LINE__))

#endif  // PEIM_FUZZ_FUZZ_CHECK_H_
