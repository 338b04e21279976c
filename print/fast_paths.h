// Whether the engine takes its speed paths: plain runs and ASCII field texts
// copied a block of 8 characters at a time (the format's plain prefix without
// a second test), hexadecimal digits by shifts alone, decimal digits two per
// quotient. Each only reaches sooner the result of the plain loop beside it, so
// the text rendered is the same either way. Every build
// that ships takes it, the image included; PEIM_PRINT_PLAIN_LOOPS leaves it out
// for the print suite's second run and the benchmarks' plain-loops build, which
// show the byte loop alone gives the same text. (The format-length scan has
// one form in every build, block-wise; the digit loops never divide.)
#ifndef PEIM_PRINT_FAST_PATHS_H_
#define PEIM_PRINT_FAST_PATHS_H_

#if defined(PEIM_PRINT_PLAIN_LOOPS)
inline constexpr bool kFastPaths = false;
#else
inline constexpr bool kFastPaths = true;
#endif

// Paths that cost code bytes the image's budget does not hold: the host builds
// (PEIM_HOST_BUILD) take them, the image and its benchmark build do not. Each
// gives the text of the path beside it: the print suite runs the host build,
// its plain-loops run and the image's differential test the other.
#if defined(PEIM_HOST_BUILD) && !defined(PEIM_PRINT_PLAIN_LOOPS)
inline constexpr bool kHostSpeedPaths = true;
#else
inline constexpr bool kHostSpeedPaths = false;
#endif

#endif  // PEIM_PRINT_FAST_PATHS_H_
