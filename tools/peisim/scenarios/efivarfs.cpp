/*
 * Turns efivarfs files into VariableSpec records: the file name gives the variable name and GUID,
 * the first four bytes give the attributes and the rest is the data. SplitEfivarName does the name
 * part for ReadEfivarFile, and ReadEfivarDirectory sorts the paths and reads each one through
 * ReadEfivarFile. Input that does not fit ends in an InputError, so one bad file stops the whole
 * directory.
 */
#include "tools/peisim/scenarios/efivarfs.h"

#include <algorithm>

#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/value_text.h"

namespace peim::peisim {
namespace {

constexpr size_t kGuidTextLength = 36;

}  // namespace

// Works from the end, as the name itself may contain dashes: the last 36 characters must parse as
// a GUID and a dash must stand before them. Name and Guid are written only on success.
bool SplitEfivarName(const std::string& FileName, std::string& Name, EFI_GUID& Guid) {
  // The 2 covers the dash and at least one name character, so 38 characters is the shortest
  // accepted.
  if (FileName.size() < kGuidTextLength + 2) return false;
  size_t At = FileName.size() - kGuidTextLength;
  if (FileName[At - 1] != '-') return false;
  auto Parsed = ParseGuid(std::string_view(FileName).substr(At));
  if (!Parsed) return false;
  Name = FileName.substr(0, At - 1);
  Guid = *Parsed;
  return true;
}

VariableSpec ReadEfivarFile(const std::filesystem::path& Path) {
  VariableSpec Variable;
  if (!SplitEfivarName(Path.filename().string(), Variable.NameText, Variable.Guid)) {
    throw InputError(Path.string() +
                     ": not an efivarfs file name (expected Name-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)");
  }
  if (!Utf8ToUcs2(Variable.NameText, Variable.Name)) {
    throw InputError(Path.string() + ": variable name is not UCS-2 text");
  }
  std::error_code Error;
  auto Size = std::filesystem::file_size(Path, Error);
  if (!Error && Size > kMaxVariableSize + kEfivarAttributesSize) {
    throw InputError(Path.string() + ": variable of " + std::to_string(Size - kEfivarAttributesSize) +
                     " bytes is over the limit of 64 KiB");
  }
  std::vector<uint8_t> Bytes = ReadFileBytes(Path, kMaxVariableSize + kEfivarAttributesSize);
  if (Bytes.size() < kEfivarAttributesSize) {
    throw InputError(Path.string() + ": " + std::to_string(Bytes.size()) +
                     " bytes; an efivarfs file starts with 4 bytes of attributes");
  }
  // Little-endian: bytes 07 00 00 00 give 7.
  Variable.Attributes = static_cast<uint32_t>(Bytes[0]) | (static_cast<uint32_t>(Bytes[1]) << 8) |
                        (static_cast<uint32_t>(Bytes[2]) << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
  Variable.Data.assign(Bytes.begin() + kEfivarAttributesSize, Bytes.end());
  return Variable;
}

std::vector<VariableSpec> ReadEfivarDirectory(const std::filesystem::path& Path) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Path, Error)) throw InputError(Path.string() + ": not a readable directory");
  std::vector<std::filesystem::path> Files;
  std::filesystem::directory_iterator It(Path, Error);
  if (Error) throw InputError(Path.string() + ": cannot read directory: " + Error.message());
  for (; It != std::filesystem::directory_iterator(); It.increment(Error)) {
    if (Error) throw InputError(Path.string() + ": cannot read directory: " + Error.message());
    Files.push_back(It->path());
  }
  // A failed increment leaves the iterator at the end, so the loop exits and the error is seen
  // here.
  if (Error) throw InputError(Path.string() + ": cannot read directory: " + Error.message());
  std::sort(Files.begin(), Files.end());
  std::vector<VariableSpec> Variables;
  for (const auto& File : Files) Variables.push_back(ReadEfivarFile(File));
  return Variables;
}

}  // namespace peim::peisim
