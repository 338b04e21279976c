#include "engine_builds.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "print/format.h"

namespace peim::bench {
namespace {

// FormatAsciiToBuffer(CHAR8*, UINTN, const CHAR8*, ...) as the host ABI mangles it.
constexpr char kEntrySymbol[] = "_Z19FormatAsciiToBufferPcmPKcz";

FormatFunction LoadEntry(const char* Path) {
  void* Library = dlopen(Path, RTLD_NOW | RTLD_LOCAL);
  if (Library == nullptr) {
    std::fprintf(stderr, "bench_format: cannot load %s: %s\n", Path, dlerror());
    std::exit(1);
  }
  void* Entry = dlsym(Library, kEntrySymbol);
  if (Entry == nullptr) {
    std::fprintf(stderr, "bench_format: %s has no %s\n", Path, kEntrySymbol);
    std::exit(1);
  }
  return reinterpret_cast<FormatFunction>(Entry);
}

}  // namespace

const std::vector<EngineBuild>& EngineBuilds() {
  static const std::vector<EngineBuild> Builds = {
      {"host", "host compiler, speed paths on", &FormatAsciiToBuffer},
      {"plain", "host compiler, plain loops", LoadEntry(PEIM_BENCH_PLAIN_LOOPS_ENGINE)},
      {"image", "clang -Os/-Oz, no SSE, no red zone (the image's flags)", LoadEntry(PEIM_BENCH_IMAGE_ENGINE)},
  };
  return Builds;
}

}  // namespace peim::bench
