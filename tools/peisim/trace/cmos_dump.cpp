#include "tools/peisim/trace/cmos_dump.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/trace/cmos_dump_text.h"

namespace peim::peisim {
namespace {

constexpr size_t kMaxDumpFile = 1024 * 1024;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

// The first byte that is no text (printable ASCII, tab, line ends), or npos.
size_t FirstNonText(std::string_view Bytes) {
  for (size_t I = 0; I < Bytes.size(); ++I) {
    auto U = static_cast<unsigned char>(Bytes[I]);
    if (U == '\n' || U == '\r' || U == '\t') continue;
    if (U < kFirstPrintable || U >= kDelete) return I;
  }
  return std::string_view::npos;
}

CmosDump Place(const std::vector<uint8_t>& Bytes, size_t Base, bool Text) {
  CmosDump Dump;
  Dump.Text = Text;
  if (Base == 0 && Bytes.size() == kTraceBankSize) {
    std::copy(Bytes.begin(), Bytes.end(), Dump.Bank.begin());
  } else {
    std::copy(Bytes.begin(), Bytes.end(), Dump.Bank.begin() + kUpperBankOffset);
    Dump.UpperOnly = true;
  }
  return Dump;
}

}  // namespace

bool FitsCmosDump(size_t Size, size_t Base) {
  return (Base == 0 && Size == kTraceBankSize) || (Size == kUpperBankSize && (Base == 0 || Base == kUpperBankOffset));
}

std::string CmosDumpSizeProblem(size_t Size, size_t Base) {
  return std::to_string(Size) + " bytes" + (Base != 0 ? " from offset " + Hex(Base) : std::string()) +
         "; a CMOS dump holds 256 bytes (0x00-0xFF) or the upper 128 (0x80-0xFF)";
}

CmosDump ParseCmosDump(std::string_view Content, const std::string& SourceName) {
  std::string_view Text = WithoutByteOrderMark(Content);
  size_t NonText = FirstNonText(Text);
  // A binary bank may hold only bytes that look like hex text ("0" x 256):
  // a file of a binary bank's size is text only when it has the line breaks
  // or blanks of a dump and parses as one in full.
  const bool BinarySize = FitsCmosDump(Content.size(), 0);
  const bool HasBlanks = Text.find_first_of(" \t\r\n") != std::string_view::npos;
  if (NonText == std::string_view::npos && !(BinarySize && !HasBlanks)) {
    try {
      DumpText Lines = ParseDumpText(Text, SourceName);
      return Place(Lines.Bytes, Lines.Base, true);
    } catch (const InputError&) {
      if (!BinarySize) throw;
    }
  }
  if (!FitsCmosDump(Content.size(), 0)) {
    char Found[16];
    std::snprintf(Found, sizeof(Found), "0x%02X", static_cast<unsigned char>(Text[NonText]));
    throw InputError(SourceName + ": " + std::to_string(Content.size()) +
                     " bytes that are neither binary nor hex text (a binary dump holds 256 or 128 bytes; byte " +
                     Found + " at offset " + std::to_string(NonText + Content.size() - Text.size()) + " is no text)");
  }
  std::vector<uint8_t> Bytes(Content.begin(), Content.end());
  return Place(Bytes, 0, false);
}

CmosDump ReadCmosDump(const std::filesystem::path& Path) {
  // Standard input: a dump piped in (xxd, ssh board cat ...), at most the file limit.
  std::vector<uint8_t> Bytes = ReadInputBytes(Path, kMaxDumpFile, "a CMOS dump");
  std::string Content(Bytes.begin(), Bytes.end());
  return ParseCmosDump(Content, Path == "-" ? "standard input" : Path.string());
}

}  // namespace peim::peisim
