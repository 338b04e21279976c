// The scratch folder: mkdtemp once, remove_all at exit.
#include "scratch_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_check.h"

namespace peim::fuzz {
namespace {

constexpr const char* kMemoryFileSystem = "/dev/shm";

}  // namespace

// Both statics are set up on the first call, so the folder is made once and its removal is
// registered once.
const std::filesystem::path& ScratchDir() {
  // Never destroyed, so that the removal at exit still has its name.
  static const std::filesystem::path* const Dir = [] {
    std::error_code Error;
    // The error_code overload returns false on failure instead of throwing, which selects the
    // temporary folder.
    const std::filesystem::path Root = std::filesystem::is_directory(kMemoryFileSystem, Error)
                                           ? std::filesystem::path(kMemoryFileSystem)
                                           : std::filesystem::temp_directory_path();
    std::string Template = (Root / "peim-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so Template holds the real folder name afterwards.
    FUZZ_REQUIRE(mkdtemp(Template.data()) != nullptr);
    return new std::filesystem::path(Template);
  }();
  static const bool RemovedAtExit = std::atexit([] {
                                      std::error_code Ignored;
                                      // Errors are dropped here because an exception leaving an
                                      // exit handler would terminate the process.
                                      std::filesystem::remove_all(*Dir, Ignored);
                                    }) == 0;
  FUZZ_REQUIRE(RemovedAtExit);
  return *Dir;
}

void WriteScratchFile(const std::filesystem::path& Path, std::span<const uint8_t> Bytes) {
  // Truncation keeps the tail of a longer earlier input out of a shorter one.
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  FUZZ_REQUIRE(Out.good());
}

}  // namespace peim::fuzz
