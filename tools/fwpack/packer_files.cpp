#include "tools/fwpack/packer_files.h"

#include <stdexcept>
#include <string>

#include "file_safety/input_file.h"
#include "file_safety/output_file.h"
#include "file_safety/replace_file.h"

namespace fwpack {

Bytes ReadWholeFile(const std::filesystem::path& Path) {
  Bytes Data;
  std::string Error;
  if (!peim::file_safety::ReadInputFile(Path, kMaxInputSize, Data, Error)) throw std::runtime_error(Error);
  return Data;
}

std::vector<std::filesystem::path> CheckOutputs(std::span<const std::filesystem::path> Outputs,
                                                std::span<const std::filesystem::path> Inputs) {
  std::vector<std::filesystem::path> Targets;
  std::string Error;
  if (!peim::file_safety::CheckOutputs(Outputs, Inputs, Targets, Error)) throw std::runtime_error(Error);
  return Targets;
}

void WriteFileAtomically(const std::filesystem::path& Path, std::span<const UINT8> Data) {
  std::string Error;
  if (!peim::file_safety::ReplaceFileAtomically(Path, Data, Error)) throw std::runtime_error(Error);
}

}  // namespace fwpack
