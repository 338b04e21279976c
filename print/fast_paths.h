// Whether the engine takes its speed paths: the 8-byte block scans of plain
// text and of the format length, and digit loops specialised for radix 10 and
// 16. Each only reaches sooner the result of the plain loop beside it, so the
// text rendered is the same either way. Host builds take them (the engine is
// measured against the C library there); the firmware image, whose code bytes
// are budgeted and whose messages are few, is built with PEIM_PRINT_PLAIN_LOOPS
// and keeps only the plain loops. The print tests run against both.
#ifndef PEIM_PRINT_FAST_PATHS_H_
#define PEIM_PRINT_FAST_PATHS_H_

#if defined(PEIM_PRINT_PLAIN_LOOPS)
inline constexpr bool kFastPaths = false;
#else
inline constexpr bool kFastPaths = true;
#endif

#endif  // PEIM_PRINT_FAST_PATHS_H_
