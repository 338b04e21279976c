/*
 * Vets a command's whole list of outputs before anything is written. CheckOutputs takes each name
 * in turn, resolves its links, compares it through SameFile with the inputs and then the earlier
 * outputs, and asks ReplaceRefusal about what is there. It stops at the first refusal, when
 * Targets holds just the outputs already passed.
 */
#include "output_file.h"

#include <sys/stat.h>

#include <system_error>

#include "link_target.h"
#include "replace_file.h"

namespace peim::file_safety {
namespace {

// Turns a name with no file behind it into one comparable form: run in /work with a folder out,
// out/../new.bin and new.bin both become /work/new.bin. Links go first, as weakly_canonical would
// keep a dangling link's own name.
std::filesystem::path Lexical(const std::filesystem::path& Path) {
  std::filesystem::path Target;
  std::string Ignored;
  if (!FollowLinks(Path, Target, Ignored)) Target = Path;
  std::error_code Code;
  std::filesystem::path Absolute = std::filesystem::absolute(Target, Code);
  if (Code) return Target.lexically_normal();
  std::filesystem::path Canonical = std::filesystem::weakly_canonical(Absolute, Code);
  return Code ? Absolute.lexically_normal() : Canonical;
}

}  // namespace

bool SameFile(const std::filesystem::path& A, const std::filesystem::path& B) {
  struct stat StatusA = {};
  struct stat StatusB = {};
  const bool HasA = ::stat(A.c_str(), &StatusA) == 0;
  const bool HasB = ::stat(B.c_str(), &StatusB) == 0;
  if (HasA && HasB) return StatusA.st_dev == StatusB.st_dev && StatusA.st_ino == StatusB.st_ino;
  // A name that exists and one that does not cannot be the same file.
  if (HasA || HasB) return false;
  return Lexical(A) == Lexical(B);
}

bool CheckOutputs(std::span<const std::filesystem::path> Outputs, std::span<const std::filesystem::path> Inputs,
                  std::vector<std::filesystem::path>& Targets, std::string& Error) {
  Targets.clear();
  for (size_t Index = 0; Index < Outputs.size(); ++Index) {
    const std::filesystem::path& Named = Outputs[Index];
    if (Named.empty()) {
      Error = "empty output file name";
      return false;
    }
    std::filesystem::path Target;
    if (!FollowLinks(Named, Target, Error)) return false;
    for (const auto& Input : Inputs) {
      if (!SameFile(Named, Input)) continue;
      Error = Named.string() + ": is also the input " + Input.string() + "; not overwritten";
      return false;
    }
    // Looking back at earlier outputs is enough to compare each pair once: output 2 meets 0 and 1.
    for (size_t Other = 0; Other < Index; ++Other) {
      if (!SameFile(Named, Outputs[Other])) continue;
      Error = Named.string() + ": is also the output " + Outputs[Other].string() + "; give each output its own name";
      return false;
    }
    if (std::string Refusal = ReplaceRefusal(Target); !Refusal.empty()) {
      Error = Target == Named ? Refusal : Named.string() + " (a link to " + Refusal + ")";
      return false;
    }
    Targets.push_back(Target);
  }
  return true;
}

}  // namespace peim::file_safety
