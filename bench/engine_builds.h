// The builds of the format engine that bench_format times side by side: the
// host build linked in, and the plain-loops and image-flags builds loaded from
// their shared objects.
#ifndef PEIM_BENCH_ENGINE_BUILDS_H_
#define PEIM_BENCH_ENGINE_BUILDS_H_

#include <string>
#include <vector>

#include "include/efi_types.h"

namespace peim::bench {

using FormatFunction = UINTN (*)(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...);

struct EngineBuild {
  std::string Name;         // "host", "plain", "image"
  std::string Description;  // what the build is, for the report
  FormatFunction Format = nullptr;
};

// Every build, loaded once; exits the process with a message when a shared
// object or its entry point is missing.
const std::vector<EngineBuild>& EngineBuilds();

}  // namespace peim::bench

#endif  // PEIM_BENCH_ENGINE_BUILDS_H_
