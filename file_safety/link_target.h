// Where a name leads: the policy both tools follow for a symbolic link they
// are asked to write is to write through it, to the file it names.
#ifndef PEIM_FILE_SAFETY_LINK_TARGET_H_
#define PEIM_FILE_SAFETY_LINK_TARGET_H_

#include <filesystem>
#include <string>

namespace peim::file_safety {

// Follows Named through every symlink to the name of the file it stands for,
// which need not exist (a dangling link names the file to create). False with
// Error "NAMED: WHY" on a link that cannot be read or a loop.
bool FollowLinks(const std::filesystem::path& Named, std::filesystem::path& Target, std::string& Error);

// The folder holding Path ("." for a bare name).
std::filesystem::path FolderOf(const std::filesystem::path& Path);

}  // namespace peim::file_safety

#endif  // PEIM_FILE_SAFETY_LINK_TARGET_H_
