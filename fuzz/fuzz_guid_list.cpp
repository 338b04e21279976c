// Fuzzes peisim's list of known GUIDs ("GUID name" lines, '#' comments) two
// ways. Input: a selector byte, then the rest. Even selector: the rest is
// read as a list as it stands. Odd: the rest gives up to 8 entries (16 GUID
// bytes, a layout byte, a name up to a zero byte), written here as lines in
// the documented form, with either letter case, blanks and tabs around the
// parts, comment and empty lines between them; the list must read back as
// exactly those entries.
// Checked on every input: a refusal is one line naming the list;
// every entry read has a non-empty name without surrounding blanks and
// without '#'.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/one_line_error.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/trace/guid_list.h"

namespace {

using peim::fuzz::FuzzInput;
using peim::peisim::InputError;
using peim::peisim::KnownGuid;

constexpr size_t kMaxEntries = 8;
constexpr size_t kGuidBytes = 16;
const std::string kSource = "guids";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

constexpr uint8_t kLayoutLowerCase = 1 << 0;
constexpr uint8_t kLayoutLeadingBlank = 1 << 1;
constexpr uint8_t kLayoutTab = 1 << 2;
constexpr uint8_t kLayoutComment = 1 << 3;
constexpr uint8_t kLayoutEmptyLineBefore = 1 << 4;
constexpr uint8_t kLayoutCarriageReturn = 1 << 5;

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r'; }

// A name as a list can hold it: text (no control byte but tab), no '#', no
// blank at its ends.
std::string Storable(std::string Name) {
  std::string Out;
  for (char C : Name) {
    const auto U = static_cast<unsigned char>(C);
    const bool Control = (U < kFirstPrintable && C != '\t') || U == kDelete;
    if (!Control && C != '#') Out.push_back(C);
  }
  while (!Out.empty() && IsBlank(Out.front())) Out.erase(Out.begin());
  while (!Out.empty() && IsBlank(Out.back())) Out.pop_back();
  return Out;
}

std::string GuidText(const uint8_t* G, bool Lower) {
  char Text[40];
  std::snprintf(Text, sizeof(Text),
                Lower ? "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x"
                      : "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                G[3], G[2], G[1], G[0], G[5], G[4], G[7], G[6], G[8], G[9], G[10], G[11], G[12], G[13], G[14], G[15]);
  return Text;
}

void CheckEntries(const std::vector<KnownGuid>& List) {
  for (const KnownGuid& Entry : List) {
    FUZZ_REQUIRE(!Entry.Name.empty() && Entry.Name.find('\n') == std::string::npos);
    FUZZ_REQUIRE(!IsBlank(Entry.Name.front()) && !IsBlank(Entry.Name.back()));
    FUZZ_REQUIRE(Entry.Name.find('#') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  if ((Data[0] & 1) == 0) {
    try {
      CheckEntries(peim::peisim::ParseGuidList({reinterpret_cast<const char*>(Data + 1), Size - 1}, kSource));
    } catch (const InputError& Refusal) {
      peim::fuzz::RequireOneLineError(Refusal.what(), kSource);
    }
    return 0;
  }

  FuzzInput Input(Data + 1, Size - 1);
  std::string Text;
  std::vector<std::pair<std::vector<uint8_t>, std::string>> Expected;
  while (Input.Remaining() != 0 && Expected.size() < kMaxEntries) {
    std::vector<uint8_t> Guid(kGuidBytes);
    Input.Take(Guid.data(), Guid.size());
    const uint8_t Layout = Input.TakeInteger<uint8_t>();
    const std::string Name = Storable(Input.TakeText());
    if (Name.empty()) continue;
    if (Layout & kLayoutEmptyLineBefore) Text += (Layout & kLayoutComment) ? "  # a comment line\n" : "\n";
    if (Layout & kLayoutLeadingBlank) Text += (Layout & kLayoutTab) ? "\t" : " ";
    Text += GuidText(Guid.data(), Layout & kLayoutLowerCase);
    Text += (Layout & kLayoutTab) ? "\t" : "  ";
    Text += Name;
    if (Layout & kLayoutComment) Text += " # comment";
    Text += (Layout & kLayoutCarriageReturn) ? "\r\n" : "\n";
    Expected.emplace_back(std::move(Guid), Name);
  }

  std::vector<KnownGuid> List;
  try {
    List = peim::peisim::ParseGuidList(Text, kSource);
  } catch (const InputError& Refusal) {
    std::fprintf(stderr, "refused: %s\n%s", Refusal.what(), Text.c_str());
    FUZZ_REQUIRE(!"a list in the documented form is read back");
  }
  FUZZ_REQUIRE(List.size() == Expected.size());
  for (size_t I = 0; I < List.size(); ++I) {
    FUZZ_REQUIRE(std::memcmp(&List[I].Guid, Expected[I].first.data(), kGuidBytes) == 0);
    FUZZ_REQUIRE(List[I].Name == Expected[I].second);
  }
  CheckEntries(List);
  return 0;
}
