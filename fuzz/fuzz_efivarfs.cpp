// Fuzzes peisim's efivarfs reader with folders of any files. Input: a count
// byte (at most 4 files), then per file its name up to a zero byte and its
// content length (16 bits, at most 4 KiB) followed by the content; names that
// a folder cannot hold ("", ".", "..", a "/") are skipped.
// Checked on every input: a refusal is one line naming the folder or a file
// in it; an accepted folder gives one variable per file in name order, each
// equal to what the efivarfs form documents (a name "Name-GUID" whose GUID is
// 8-4-4-4-12 hexadecimal digits, the name's UTF-8 read back as UCS-2 encoding
// to the same text, the first 4 bytes the attributes, little-endian, the rest
// the data) and to what ReadEfivarFile gives for that file alone.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/documented_values.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/one_line_error.h"
#include "fuzz/scratch_dir.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/scenarios/efivarfs.h"

namespace {

using peim::fuzz::FuzzInput;
using peim::peisim::InputError;
using peim::peisim::VariableSpec;

constexpr size_t kMaxFiles = 4;
constexpr size_t kMaxContent = 4096;
constexpr size_t kGuidText = 36;
constexpr size_t kAttributeBytes = 4;
constexpr size_t kGuidHyphens[] = {8, 13, 18, 23};

struct FileCase {
  std::string Name;
  std::vector<uint8_t> Content;
};

bool IsHexDigit(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

bool IsRegistryGuid(const std::string& Text) {
  if (Text.size() != kGuidText) return false;
  for (size_t I = 0; I < Text.size(); ++I) {
    const bool Hyphen = std::find(std::begin(kGuidHyphens), std::end(kGuidHyphens), I) != std::end(kGuidHyphens);
    if (Hyphen ? Text[I] != '-' : !IsHexDigit(Text[I])) return false;
  }
  return true;
}

// UCS-2 back to UTF-8, as the shortest form of each character.
std::string ToUtf8(const std::u16string& Name) {
  std::string Out;
  for (char16_t Unit : Name) {
    const auto C = static_cast<uint32_t>(Unit);
    if (C < 0x80) {
      Out.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | C >> 6));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xE0 | C >> 12));
      Out.push_back(static_cast<char>(0x80 | (C >> 6 & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
  }
  return Out;
}

void CheckVariable(const VariableSpec& V, const FileCase& File) {
  FUZZ_REQUIRE(File.Name.size() >= kGuidText + 2);
  const std::string GuidPart = File.Name.substr(File.Name.size() - kGuidText);
  const std::string NamePart = File.Name.substr(0, File.Name.size() - kGuidText - 1);
  FUZZ_REQUIRE(File.Name[File.Name.size() - kGuidText - 1] == '-');
  FUZZ_REQUIRE(IsRegistryGuid(GuidPart));
  FUZZ_REQUIRE(GuidEquals(V.Guid, peim::fuzz::documented::GuidFromText(GuidPart)));
  FUZZ_REQUIRE(V.NameText == NamePart);
  FUZZ_REQUIRE(!V.Name.empty() && ToUtf8(V.Name) == NamePart);
  FUZZ_REQUIRE(std::find(V.Name.begin(), V.Name.end(), u'\0') == V.Name.end());
  FUZZ_REQUIRE(File.Content.size() >= kAttributeBytes);
  const uint32_t Attributes = static_cast<uint32_t>(File.Content[0]) | static_cast<uint32_t>(File.Content[1]) << 8 |
                              static_cast<uint32_t>(File.Content[2]) << 16 |
                              static_cast<uint32_t>(File.Content[3]) << 24;
  FUZZ_REQUIRE(V.Attributes == Attributes);
  FUZZ_REQUIRE(std::equal(V.Data.begin(), V.Data.end(), File.Content.begin() + kAttributeBytes, File.Content.end()));
  FUZZ_REQUIRE(!V.ReadStatus.has_value());
}

bool Storable(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.size() < 256;  // NAME_MAX
}

// The folder of this input: emptied, then filled.
const std::filesystem::path& Folder() {
  static const std::filesystem::path Path = peim::fuzz::ScratchDir() / "efivars";
  return Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzInput Input(Data, Size);
  const size_t Count = Input.TakeInteger<uint8_t>() % (kMaxFiles + 1);
  std::vector<FileCase> Files;
  for (size_t I = 0; I < Count; ++I) {
    FileCase File;
    File.Name = Input.TakeText();
    File.Content.resize(std::min<size_t>(Input.TakeInteger<uint16_t>(), kMaxContent));
    Input.Take(File.Content.data(), File.Content.size());
    const bool Duplicate =
        std::any_of(Files.begin(), Files.end(), [&](const FileCase& F) { return F.Name == File.Name; });
    if (Storable(File.Name) && !Duplicate) Files.push_back(std::move(File));
  }

  std::error_code Error;
  std::filesystem::remove_all(Folder(), Error);
  std::filesystem::create_directory(Folder());
  for (const FileCase& File : Files) peim::fuzz::WriteScratchFile(Folder() / File.Name, File.Content);
  std::sort(Files.begin(), Files.end(),
            [](const FileCase& A, const FileCase& B) { return (Folder() / A.Name) < (Folder() / B.Name); });

  std::optional<std::vector<VariableSpec>> Variables;
  try {
    Variables = peim::peisim::ReadEfivarDirectory(Folder());
  } catch (const InputError& Refusal) {
    // Named by the folder, or by the file in it that could not be used.
    const std::string Message = Refusal.what();
    const std::string Name = Folder().string();
    FUZZ_REQUIRE(peim::fuzz::IsOneLine(Message) && Message.rfind(Name, 0) == 0 && Message.size() > Name.size() + 2);
    FUZZ_REQUIRE(Message[Name.size()] == ':' || Message[Name.size()] == '/');
  }

  size_t Readable = 0;
  for (const FileCase& File : Files) {
    try {
      const VariableSpec Alone = peim::peisim::ReadEfivarFile(Folder() / File.Name);
      CheckVariable(Alone, File);
      if (Variables) {
        FUZZ_REQUIRE(Readable < Variables->size());
        const VariableSpec& InFolder = (*Variables)[Readable];
        FUZZ_REQUIRE(InFolder.Name == Alone.Name && InFolder.Data == Alone.Data);
      }
      ++Readable;
    } catch (const InputError& Refusal) {
      peim::fuzz::RequireOneLineError(Refusal.what(), (Folder() / File.Name).string());
      FUZZ_REQUIRE(!Variables);  // one bad file refuses the folder
    }
  }
  if (Variables) FUZZ_REQUIRE(Variables->size() == Files.size());
  return 0;
}
