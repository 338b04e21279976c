// Replacing a file whole, so that it holds either its old or its new content
// and nothing else is touched: no file at a predictable name, no link followed,
// no permissions lost, no temporary left behind when interrupted.
#ifndef PEIM_FILE_SAFETY_REPLACE_FILE_H_
#define PEIM_FILE_SAFETY_REPLACE_FILE_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace peim::file_safety {

// Writes Bytes to a temporary created exclusively beside Path, with Path's mode
// and (where allowed) owner, or 0666 less the umask when Path is new; syncs it,
// renames it over Path and syncs the folder. SIGINT, SIGTERM or SIGHUP arriving
// meanwhile remove the temporary before the process ends. Only a regular file
// with one link is replaced: anything else at Path (a device, a FIFO, a
// folder, a symlink: follow it first, FollowLinks) is refused, and so is a
// file with other hard links, which a rename would split from it. On failure
// returns false with Error "PATH: cannot write (STEP): REASON" or "PATH: WHY;
// not replaced" and leaves Path as it was.
bool ReplaceFileAtomically(const std::filesystem::path& Path, std::span<const uint8_t> Bytes, std::string& Error);

// The refusal ReplaceFileAtomically would give for what is at Path now ("PATH:
// is a FIFO, not a regular file; not replaced"), or "" when Path is missing or
// a regular file with one link, so a tool can check its outputs before doing
// any work.
std::string ReplaceRefusal(const std::filesystem::path& Path);

}  // namespace peim::file_safety

#endif  // PEIM_FILE_SAFETY_REPLACE_FILE_H_
