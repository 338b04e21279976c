/*
 * Moves whole byte images between the packer and files or the standard streams, and turns failures
 * into std::runtime_error. CheckOutputs comes first, and its result is what WriteFileAtomically
 * takes. The two sides mark a stream differently: "-" in the paths given to CheckOutputs and
 * ReadWholeFile, an empty path in the list CheckOutputs returns, so a raw "-" must not be handed
 * to the writer.
 */
#include "tools/fwpack/packer_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "file_safety/input_file.h"
#include "file_safety/output_file.h"
#include "file_safety/replace_file.h"

namespace fwpack {

namespace {

Bytes ReadStandardInput() {
  Bytes Data;
  constexpr size_t kChunk = 1 << 16;
  std::vector<UINT8> Buffer(kChunk);
  size_t Got = 0;
  while ((Got = std::fread(Buffer.data(), 1, Buffer.size(), stdin)) > 0) {
    // Tested before the append, so Data never grows past the limit: input of exactly kMaxInputSize
    // bytes passes, one byte more throws.
    if (Data.size() + Got > kMaxInputSize)
      throw std::runtime_error("standard input: larger than " + std::to_string(kMaxInputSize) + " bytes");
    Data.insert(Data.end(), Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Got));
  }
  // fread returns 0 at the end of input and on an error alike; without this test a failed read
  // would pass for a short but complete input.
  if (std::ferror(stdin)) throw std::runtime_error("standard input: cannot read");
  return Data;
}

size_t StandardStreams(std::span<const std::filesystem::path> Paths) {
  size_t Count = 0;
  for (const auto& Path : Paths) Count += Path == kStandardStream ? 1 : 0;
  return Count;
}

}  // namespace

Bytes ReadWholeFile(const std::filesystem::path& Path) {
  if (Path == kStandardStream) return ReadStandardInput();
  Bytes Data;
  std::string Error;
  if (!peim::file_safety::ReadInputFile(Path, kMaxInputSize, Data, Error)) throw std::runtime_error(Error);
  return Data;
}

std::vector<std::filesystem::path> CheckOutputs(std::span<const std::filesystem::path> Outputs,
                                                std::span<const std::filesystem::path> Inputs) {
  if (StandardStreams(Outputs) > 1) throw std::runtime_error("only one output can be standard output (-)");
  if (StandardStreams(Inputs) > 1) throw std::runtime_error("only one input can be standard input (-)");
  std::vector<std::filesystem::path> Files, Read;
  for (const auto& Path : Outputs) {
    if (Path != kStandardStream) Files.push_back(Path);
  }
  for (const auto& Path : Inputs) {
    if (Path != kStandardStream) Read.push_back(Path);
  }
  std::vector<std::filesystem::path> Checked;
  std::string Error;
  if (!peim::file_safety::CheckOutputs(Files, Read, Checked, Error)) throw std::runtime_error(Error);
  std::vector<std::filesystem::path> Targets;
  size_t Next = 0;
  // Checked has entries for real files only, so Next moves on only for those: outputs a, -, b
  // become Checked[0], an empty path, Checked[1].
  for (const auto& Path : Outputs)
    Targets.push_back(Path == kStandardStream ? std::filesystem::path() : Checked[Next++]);
  return Targets;
}

bool WritesStandardOutput(std::span<const std::filesystem::path> Outputs) { return StandardStreams(Outputs) != 0; }

void WriteFileAtomically(const std::filesystem::path& Path, std::span<const UINT8> Data) {
  if (Path.empty()) {
    // fwrite may leave bytes in the stdio buffer; flushing here brings a write error out while it
    // can still be reported.
    if (std::fwrite(Data.data(), 1, Data.size(), stdout) != Data.size() || std::fflush(stdout) != 0)
      throw std::runtime_error(std::string("standard output: cannot write: ") + std::strerror(errno));
    return;
  }
  std::string Error;
  if (!peim::file_safety::ReplaceFileAtomically(Path, Data, Error)) throw std::runtime_error(Error);
}

}  // namespace fwpack
