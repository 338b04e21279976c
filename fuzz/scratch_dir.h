// A private folder for targets that must hand files to the code under test:
// on tmpfs when the machine has one (no disk traffic, no sync), removed when
// the fuzzer exits.
#ifndef PEIM_FUZZ_SCRATCH_DIR_H_
#define PEIM_FUZZ_SCRATCH_DIR_H_

#include <cstdint>
#include <filesystem>
#include <span>

namespace peim::fuzz {

// The folder, made on first use under /dev/shm (or the temporary folder).
const std::filesystem::path& ScratchDir();

// Writes Bytes to Path with a plain write; traps when that fails.
void WriteScratchFile(const std::filesystem::path& Path, std::span<const uint8_t> Bytes);

}  // namespace peim::fuzz

#endif  // PEIM_FUZZ_SCRATCH_DIR_H_
