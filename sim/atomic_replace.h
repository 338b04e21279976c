// Replacing a file whole, so that it holds either its old or its new content
// and nothing else is touched: no file at a predictable name, no link followed,
// no permissions lost, no temporary left behind when interrupted.
#ifndef PEIM_SIM_ATOMIC_REPLACE_H_
#define PEIM_SIM_ATOMIC_REPLACE_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace peim::sim {

// Writes Bytes to a temporary created exclusively beside Path, with Path's mode
// and (where allowed) owner, or 0666 less the umask when Path is new; syncs it,
// renames it over Path and syncs the folder. SIGINT, SIGTERM or SIGHUP arriving
// meanwhile remove the temporary before the process ends. Path is replaced as
// a name: a symlink there is replaced, not followed (resolve it first). On
// failure returns false with Error "PATH: cannot write (STEP): REASON" and
// leaves Path as it was.
bool ReplaceFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes, std::string& Error);

}  // namespace peim::sim

#endif  // PEIM_SIM_ATOMIC_REPLACE_H_
