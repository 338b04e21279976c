/*
 * Puts the engine linked into the program and the ones loaded with dlopen into one list of
 * callable entry points. The first call of the accessor builds it, with the image build only when
 * its environment variable is set and not empty, and later calls return the same list. A library
 * or symbol that cannot be loaded ends the process.
 */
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
  // The handle is never closed, so the entry returned from it stays valid for every later render.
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
  static const std::vector<EngineBuild> Builds = [] {
    std::vector<EngineBuild> All = {
        {"host", "host compiler, speed paths on", &FormatAsciiToBuffer},
        {"plain", "host compiler, plain loops", LoadEntry(PEIM_BENCH_PLAIN_LOOPS_ENGINE)},
    };
    // Built by scripts/build-image-engine from the firmware build's compile commands.
    const char* Image = std::getenv("PEIM_BENCH_IMAGE_ENGINE");
    if (Image != nullptr && *Image != 0) {
      All.push_back({"image", "the firmware build's compile commands, host target and -fPIC", LoadEntry(Image)});
    } else {
      std::fprintf(stderr, "bench_format: PEIM_BENCH_IMAGE_ENGINE not set, the image build is left out\n");
    }
    return All;
  }();
  return Builds;
}

}  // namespace peim::bench
