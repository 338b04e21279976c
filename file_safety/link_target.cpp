/*
 * Resolves a name one symbolic link at a time with lstat and read_symlink, and gives the folder
 * part of a path.
 */
#include "link_target.h"

#include <sys/stat.h>

#include <system_error>

namespace peim::file_safety {
namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

}  // namespace

std::filesystem::path FolderOf(const std::filesystem::path& Path) {
  return Path.parent_path().empty() ? std::filesystem::path(".") : Path.parent_path();
}

bool FollowLinks(const std::filesystem::path& Named, std::filesystem::path& Target, std::string& Error) {
  std::filesystem::path Current = Named;
  // A chain of 40 links still resolves, as the pass with Hop 40 finds its end; a 41st link runs
  // out of passes.
  for (int Hop = 0; Hop <= kMaxLinkHops; ++Hop) {
    struct stat Status = {};
    if (::lstat(Current.c_str(), &Status) != 0 || !S_ISLNK(Status.st_mode)) {
      Target = Current;
      return true;
    }
    std::error_code Code;
    std::filesystem::path Link = std::filesystem::read_symlink(Current, Code);
    if (Code) {
      Error = Named.string() + ": cannot read the symbolic link " + Current.string() + ": " + Code.message();
      return false;
    }
    // Relative link text counts from the link's own folder: a/b holding c leads to a/c.
    Current = Link.is_absolute() ? Link : Current.parent_path() / Link;
  }
  Error = Named.string() + ": too many levels of symbolic links";
  return false;
}

}  // namespace peim::file_safety
