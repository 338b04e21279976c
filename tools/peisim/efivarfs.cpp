/*
 * Turns efivarfs files into VariableSpec records. For each file the name is split into variable
 * name and GUID, the variable name is converted to UCS-2, and the content is cut into 4 bytes of
 * attributes and the data after them. Reading a directory does this for every entry in sorted
 * order. The first entry that does not fit throws, so a caller gets the complete list or none.
 */
#include "efivarfs.h"

#include <algorithm>

#include "file_bytes.h"
#include "input_error.h"
#include "value_text.h"

namespace peim::peisim {
namespace {

// 32 hex digits and the 4 hyphens between the groups.
constexpr size_t kGuidTextLength = 36;
constexpr char32_t kMaxUcs2 = 0xFFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
// The smallest character that needs 1, 2 or 3 bytes (indexed by the bytes after the lead).
constexpr char32_t kSmallestOfLength[] = {0x00, 0x80, 0x800};

}  // namespace

// On false, Out keeps the characters converted before the bad one.
bool Utf8ToUcs2(const std::string& Text, std::u16string& Out) {
  Out.clear();
  for (size_t I = 0; I < Text.size();) {
    auto Lead = static_cast<unsigned char>(Text[I]);
    size_t Extra = 0;
    char32_t Code = Lead;
    if (Lead >= 0xC0 && Lead < 0xE0) {
      Extra = 1;
      Code = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead < 0xF0) {
      Extra = 2;
      Code = Lead & 0x0F;
    } else if (Lead >= 0x80) {
      return false;  // a continuation byte, or a character beyond the basic plane
    }
    // With a three-byte lead as the second-last byte, I + 2 equals the size and the text is
    // refused before the loop reads past it.
    if (I + Extra >= Text.size() && Extra > 0) return false;  // sequence cut short
    for (size_t K = 1; K <= Extra; ++K) {
      auto Next = static_cast<unsigned char>(Text[I + K]);
      if ((Next >> 6) != 0x2) return false;
      // Six bits per byte: C3 A9 goes from 0x03 to 0xE9.
      Code = (Code << 6) | (Next & 0x3F);
    }
    // The shortest form only (an overlong one hides a character behind
    // another spelling), and no UTF-16 surrogate, which is no character.
    if (Code > kMaxUcs2 || Code == 0 || Code < kSmallestOfLength[Extra]) return false;
    // ED A0 80 decodes to 0xD800 and is refused here, although its byte pattern is well formed.
    if (Code >= kFirstSurrogate && Code <= kLastSurrogate) return false;
    Out.push_back(static_cast<char16_t>(Code));
    I += Extra + 1;
  }
  return true;
}

// Name and Guid are written only after every check has passed, so a false leaves them as they
// were.
bool SplitEfivarName(const std::string& FileName, std::string& Name, EFI_GUID& Guid) {
  // The 2 stands for the hyphen and at least one character of name.
  if (FileName.size() < kGuidTextLength + 2) return false;
  // Counted from the end, because both the name and the GUID may hold hyphens. "Boot0001-" plus a
  // GUID has 45 characters: At is 9, the hyphen is at 8 and the name is the first 8.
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
  // An early test that can give the variable's own size in its message. If the size cannot be had,
  // the read below reports the trouble, and its limit also catches a file that has grown since.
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
  // Low byte first, so 07 00 00 00 is 7. The casts come before the shifts because a byte shifted
  // by 24 as an int could reach the sign bit.
  Variable.Attributes = static_cast<uint32_t>(Bytes[0]) | (static_cast<uint32_t>(Bytes[1]) << 8) |
                        (static_cast<uint32_t>(Bytes[2]) << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
  // A file of just 4 bytes gives a variable with empty data.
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
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen only here.
  if (Error) throw InputError(Path.string() + ": cannot read directory: " + Error.message());
  // Directory order is unspecified; sorting makes the result, and which bad file is reported
  // first, the same on each run.
  std::sort(Files.begin(), Files.end());
  std::vector<VariableSpec> Variables;
  for (const auto& File : Files) Variables.push_back(ReadEfivarFile(File));
  return Variables;
}

}  // namespace peim::peisim
