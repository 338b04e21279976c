// The checks on an output a tool was asked to write, made before any work:
// the name is followed through symlinks to the file it names (written
// through, as the bank is), what is there must be replaceable (a regular file
// with one link, or nothing), and it must be none of the command's inputs or
// other outputs, compared by device and inode so that every link counts.
#ifndef PEIM_FILE_SAFETY_OUTPUT_FILE_H_
#define PEIM_FILE_SAFETY_OUTPUT_FILE_H_

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace peim::file_safety {

// Checks every output of one command: Targets receives each with its links
// followed. False with Error "NAME: WHY": not replaceable (ReplaceRefusal),
// "is also the input OTHER; not overwritten", or "is also the output OTHER"
// for two outputs that are one file (or one name, for a file not yet there).
bool CheckOutputs(std::span<const std::filesystem::path> Outputs, std::span<const std::filesystem::path> Inputs,
                  std::vector<std::filesystem::path>& Targets, std::string& Error);

// True when A and B are one file: the same device and inode, through links;
// for a name that does not exist, the same name once links are followed.
bool SameFile(const std::filesystem::path& A, const std::filesystem::path& B);

}  // namespace peim::file_safety

#endif  // PEIM_FILE_SAFETY_OUTPUT_FILE_H_
