/*
 * Parses a scenario's TOML text into a Scenario and refuses what it cannot place, naming the
 * source and, where it can, the line. ReadScenario checks nesting, parses, sets the default seed,
 * then hands one top-level TableView to a Read function for each section; each fills its part of
 * the same Scenario and leaves the defaults where a key is absent. A TableView notes each key
 * asked for, so the unknown-key check must run after the last getter of its table. Tables keyed by
 * an index go through IndexKey and IndexOwners instead. The views only refer to the parsed
 * document, which must outlive them.
 */
#include "tools/peisim/scenarios/scenario_reader.h"

#include <toml++/toml.h>
#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/scenarios/efivarfs.h"
#include "tools/peisim/scenarios/toml_nesting.h"

namespace peim::peisim {
namespace {

constexpr uint64_t kMaxMsrIndex = 0xFFFFFFFF;
constexpr uint64_t kMaxByte = 0xFF;
constexpr uint64_t kMaxShortCount = UINT32_MAX;
constexpr int64_t kMinYear = 1900;
constexpr int64_t kMaxYear = 2099;
constexpr int64_t kMaxAdvanceMinutes = 24 * 60;
// A count, not a maximum: register keys run from 0 to 0x0D.
constexpr uint64_t kRtcRegisters = 0x0E;
constexpr uint64_t kMinHobMemory = 64;
constexpr uint64_t kMaxHobMemory = 16 * 1024 * 1024;
constexpr size_t kMaxModuleMessage = 1024;

// Where the text came from: the source name put into each error, and the directory that relative
// file names in the scenario start from.
class Reader {
 public:
  Reader(std::string Source, std::filesystem::path BaseDir) : source_(std::move(Source)), base_(std::move(BaseDir)) {}
  // Throws, so code after a call may rely on the checked condition, as when an optional is
  // dereferenced right after its test.
  [[noreturn]] void Fail(const toml::source_region& Where, const std::string& Message) const {
    throw InputError(AtLine(source_, Where.begin.line, Message));
  }
  // "FILE:LINE" of a place in the document.
  std::string Place(const toml::source_region& Where) const { return source_ + ":" + std::to_string(Where.begin.line); }
  // An absolute path is used as it stands; "vars/a.bin" with base "scen" becomes
  // "scen/vars/a.bin".
  std::filesystem::path Resolve(const std::string& Name) const {
    std::filesystem::path Path(Name);
    return Path.is_absolute() ? Path : base_ / Path;
  }

 private:
  std::string source_;
  std::filesystem::path base_;
};

enum class NumberText : uint8_t { Refused, Accepted };

// One TOML table with its dotted name; remembers which keys were used so that
// any other key can be refused.
class TableView {
 public:
  // Keeps references to the reader and the table, so both must outlive the view; only the path is
  // held by value.
  TableView(const Reader& R, const toml::table& Table, std::string Path)
      : reader_(R), table_(Table), path_(std::move(Path)) {}

  // The top-level view has an empty path, so its keys get no leading dot: "name" at the top,
  // "hob.no_hob" in [hob].
  std::string KeyName(std::string_view Key) const { return path_.empty() ? std::string(Key) : path_ + "." += Key; }

  [[noreturn]] void Fail(const toml::node& Node, std::string_view Key, const std::string& Message) const {
    reader_.Fail(Node.source(), "key '" + KeyName(Key) + "': " + Message);
  }

  // Marks the key as known even when it is absent, which is how the getters build both the
  // accepted set and the "known here" list. Reading a key through Raw() would bypass this and
  // leave the key to be refused.
  const toml::node* Find(std::string_view Key) {
    known_.insert(std::string(Key));
    return table_.get(Key);
  }

  // The typed getters share one contract: an empty result for an absent key and a thrown error for
  // a wrong type or value, so a caller keeps its default simply by testing the result.
  std::optional<std::string> String(std::string_view Key) {
    const toml::node* Node = Find(Key);
    if (Node == nullptr) return std::nullopt;
    if (!Node->is_string()) Fail(*Node, Key, "expected a string");
    return Node->as_string()->get();
  }

  std::optional<bool> Bool(std::string_view Key) {
    const toml::node* Node = Find(Key);
    if (Node == nullptr) return std::nullopt;
    if (!Node->is_boolean()) Fail(*Node, Key, "expected true or false");
    return Node->as_boolean()->get();
  }

  // Both bounds are inclusive.
  std::optional<int64_t> Integer(std::string_view Key, int64_t Min, int64_t Max) {
    const toml::node* Node = Find(Key);
    if (Node == nullptr) return std::nullopt;
    if (!Node->is_integer()) Fail(*Node, Key, "expected an integer");
    int64_t Value = Node->as_integer()->get();
    if (Value < Min || Value > Max) {
      Fail(*Node, Key, std::to_string(Value) + " is out of range " + std::to_string(Min) + ".." + std::to_string(Max));
    }
    return Value;
  }

  // A TOML integer from 0 to Max.
  std::optional<uint64_t> Unsigned(std::string_view Key, uint64_t Max, uint64_t Min = 0) {
    // A string is refused here even if it holds a number; only UnsignedValue with
    // NumberText::Accepted takes one.
    const toml::node* Node = Find(Key);
    if (Node == nullptr) return std::nullopt;
    return UnsignedValue(*Node, Key, Max, NumberText::Refused, Min);
  }

  // An integer; with NumberText::Accepted also a string holding a decimal or
  // 0x number, for 64-bit values beyond the TOML integer range.
  uint64_t UnsignedValue(const toml::node& Node, std::string_view Key, uint64_t Max, NumberText Text,
                         uint64_t Min = 0) const {
    uint64_t Value = 0;
    if (Node.is_integer()) {
      int64_t Signed = Node.as_integer()->get();
      // Tested before the cast: -1 would turn into 0xFFFFFFFFFFFFFFFF and pass when Max is
      // UINT64_MAX.
      if (Signed < 0) Fail(Node, Key, std::to_string(Signed) + " is negative");
      Value = static_cast<uint64_t>(Signed);
    } else if (Node.is_string() && Text == NumberText::Accepted) {
      auto Parsed = ParseUnsigned(Node.as_string()->get());
      if (!Parsed) Fail(Node, Key, "malformed number \"" + Node.as_string()->get() + "\"");
      Value = *Parsed;
    } else {
      Fail(Node, Key, "expected an integer");
    }
    if (Value > Max || Value < Min) {
      // The range is shown in the notation of the value: decimal for a TOML integer, hexadecimal
      // for a number given as a string.
      bool Decimal = Node.is_integer();
      Fail(Node, Key,
           (Decimal ? std::to_string(Value) : Hex(Value, 1)) + " is out of range " +
               (Decimal ? std::to_string(Min) : Hex(Min, 1)) + ".." + (Decimal ? std::to_string(Max) : Hex(Max, 1)));
    }
    return Value;
  }

  // The failure path can dereference Find because String has just returned a value for the same
  // key; HexBytes, Status and Choice rely on the same.
  std::optional<EFI_GUID> Guid(std::string_view Key) {
    auto Text = String(Key);
    if (!Text) return std::nullopt;
    auto Guid = ParseGuid(*Text);
    if (!Guid)
      Fail(*Find(Key), Key, "malformed GUID \"" + *Text + "\" (expected xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)");
    return Guid;
  }

  std::optional<std::vector<uint8_t>> HexBytes(std::string_view Key) {
    auto Text = String(Key);
    if (!Text) return std::nullopt;
    auto Bytes = ParseHexBytes(*Text);
    if (!Bytes) Fail(*Find(Key), Key, "malformed hex bytes \"" + *Text + "\"");
    return Bytes;
  }

  std::optional<EFI_STATUS> Status(std::string_view Key) {
    auto Text = String(Key);
    if (!Text) return std::nullopt;
    auto Status = ParseStatus(*Text);
    if (!Status) Fail(*Find(Key), Key, "unknown status \"" + *Text + "\" (a name like EFI_NOT_FOUND, or a number)");
    return Status;
  }

  // Returns the position in Names, which some callers cast to an enum, so such an array must
  // follow the enumerator order. Matching is exact, including case.
  template <size_t N>
  std::optional<size_t> Choice(std::string_view Key, const std::array<const char*, N>& Names) {
    auto Text = String(Key);
    if (!Text) return std::nullopt;
    for (size_t I = 0; I < N; ++I) {
      if (*Text == Names[I]) return I;
    }
    std::string Allowed;
    for (const char* Name : Names) Allowed += (Allowed.empty() ? "" : ", ") + std::string(Name);
    Fail(*Find(Key), Key, "\"" + *Text + "\" is not one of " + Allowed);
  }

  // A null result means only that the key is absent; a key of another type throws. The name of an
  // absent table is still recorded as known.
  const toml::table* Table(std::string_view Key) {
    const toml::node* Node = Find(Key);
    if (Node == nullptr) return nullptr;
    if (!Node->is_table()) Fail(*Node, Key, "expected a table");
    return Node->as_table();
  }

  const toml::array* Array(std::string_view Key) {
    const toml::node* Node = Find(Key);
    if (Node == nullptr) return nullptr;
    if (!Node->is_array()) Fail(*Node, Key, "expected an array of tables ([[" + KeyName(Key) + "]])");
    return Node->as_array();
  }

  // Refuses the first key, in document order, that no getter asked for.
  void RejectUnknownKeys() const {
    // The table iterates in key-text order, so the earliest line has to be searched for.
    const toml::key* First = nullptr;
    for (auto&& [Key, Node] : table_) {
      if (known_.count(std::string(Key.str())) != 0) continue;
      if (First == nullptr || Key.source().begin.line < First->source().begin.line) First = &Key;
    }
    if (First == nullptr) return;
    std::string Known;
    for (const auto& Name : known_) Known += (Known.empty() ? "" : ", ") + Name;
    reader_.Fail(First->source(), "unknown key '" + KeyName(First->str()) + "' (known here: " + Known + ")");
  }

  const toml::table& Raw() const { return table_; }
  const std::string& Path() const { return path_; }
  const Reader& Owner() const { return reader_; }

 private:
  const Reader& reader_;
  const toml::table& table_;
  std::string path_;
  std::set<std::string> known_;
};

// Keys of tables that map an index to a value ("0xCF = ...").
uint64_t IndexKey(const TableView& View, const toml::key& Key, uint64_t Max, const char* What) {
  // TOML keys are text, so the index is parsed from the key: "0xCF" and "207" both give 207. Max
  // is the largest index allowed, not a count.
  auto Index = ParseUnsigned(Key.str());
  if (!Index || *Index > Max) {
    View.Owner().Fail(Key.source(), "key '" + View.KeyName(Key.str()) + "': not " + What + " (0.." + Hex(Max, 1) + ")");
  }
  return *Index;
}

// The entries of a table in the order the document gives them (toml++ keeps
// them sorted by key text), so that the later of two keys is the one refused.
std::vector<std::pair<const toml::key*, const toml::node*>> InDocumentOrder(const toml::table& Table) {
  // The pairs point into Table, so they are good only while the table lives and is not changed.
  std::vector<std::pair<const toml::key*, const toml::node*>> Entries;
  for (auto&& [Key, Node] : Table) Entries.emplace_back(&Key, &Node);
  std::sort(Entries.begin(), Entries.end(), [](const auto& A, const auto& B) {
    const auto& PA = A.first->source().begin;
    const auto& PB = B.first->source().begin;
    return PA.line != PB.line ? PA.line < PB.line : PA.column < PB.column;
  });
  return Entries;
}

// Which key set each index of an indexed table: the same index under two
// spellings ("0xCF", "0x00cf", "207"), or a run over a byte that a key sets
// already, is refused naming both places.
class IndexOwners {
 public:
  IndexOwners(const TableView& View, const char* What) : view_(View), what_(What) {}

  // Claims Count indexes from First and fails at the first one already owned. If "0x80" gives
  // three bytes it owns 0x80 to 0x82, so a later "0x82" is refused. A Count of 0 claims nothing.
  void Claim(const toml::key& Key, uint64_t First, size_t Count) {
    for (uint64_t Index = First; Index < First + Count; ++Index) {
      // emplace leaves an existing entry as it is, so It then points at the earlier key, which the
      // message needs.
      auto [It, New] = owners_.emplace(Index, &Key);
      if (New) continue;
      const toml::key& Earlier = *It->second;
      view_.Owner().Fail(Key.source(), "key '" + view_.KeyName(Key.str()) + "': " + what_ + " " + Hex(Index) +
                                           " is set already by key '" + view_.KeyName(Earlier.str()) + "' at " +
                                           view_.Owner().Place(Earlier.source()));
    }
  }

 private:
  const TableView& view_;
  const char* what_;
  std::map<uint64_t, const toml::key*> owners_;
};

// This table needs no unknown-key check: each of its keys must parse as an MSR number, and
// IndexKey refuses the others.
void ReadMsrs(TableView& Top, Scenario& Out) {
  const toml::table* Table = Top.Table("msr");
  if (Table == nullptr) return;
  TableView View(Top.Owner(), *Table, "msr");
  IndexOwners Owners(View, "MSR");
  for (auto [Key, Node] : InDocumentOrder(*Table)) {
    uint64_t Index = IndexKey(View, *Key, kMaxMsrIndex, "an MSR number");
    // Claimed before the store, since operator[] would silently replace the earlier value.
    Owners.Claim(*Key, Index, 1);
    Out.Msrs[static_cast<uint32_t>(Index)] = View.UnsignedValue(*Node, Key->str(), UINT64_MAX, NumberText::Accepted);
  }
}

void ReadPpis(TableView& Top, Scenario& Out) {
  const toml::table* Table = Top.Table("ppis");
  if (Table == nullptr) return;
  TableView View(Top.Owner(), *Table, "ppis");
  for (size_t K = 0; K < kPpiKindCount; ++K) {
    // K follows PpiKind and the choice follows PpiTiming; a PPI that is not named keeps the
    // default timing from Scenario.
    if (auto Timing = View.Choice(kPpiKeys[K], kPpiTimingNames)) Out.Ppis[K] = static_cast<PpiTiming>(*Timing);
  }
  View.RejectUnknownKeys();
}

// The limit itself is allowed: 65536 bytes pass, 65537 fail.
void CheckVariableSize(const TableView& View, const toml::node& Node, std::string_view Key, size_t Size) {
  if (Size > kMaxVariableSize) {
    View.Fail(Node, Key, "variable of " + std::to_string(Size) + " bytes is over the limit of 64 KiB");
  }
}

// A variable comes either from 'file' or from 'name' and 'guid' with optional data and attributes.
// The keys are read up front, so that each is known to the final check and a malformed value is
// refused in either form.
VariableSpec ReadVariable(TableView& View) {
  VariableSpec Variable;
  auto File = View.String("file");
  auto Name = View.String("name");
  auto Guid = View.Guid("guid");
  auto Data = View.HexBytes("data");
  auto Attributes = View.Unsigned("attributes", UINT32_MAX);
  auto ReadStatus = View.Status("read_status");
  if (File) {
    for (const char* Key : {"name", "guid", "data", "attributes"}) {
      if (const toml::node* Node = View.Find(Key)) {
        View.Fail(*Node, Key, "not allowed with 'file' (the efivarfs file gives name, GUID, attributes and data)");
      }
    }
    try {
      Variable = ReadEfivarFile(View.Owner().Resolve(*File));
    } catch (const InputError& Error) {
      // Wrapped so that the message also gives the scenario line that named the file.
      View.Fail(*View.Find("file"), "file", Error.what());
    }
  } else {
    // A missing key has no place of its own, so the error gives the place of the table.
    if (!Name) View.Owner().Fail(View.Raw().source(), "table '" + View.Path() + "': needs 'name' (or 'file')");
    if (!Guid) View.Owner().Fail(View.Raw().source(), "table '" + View.Path() + "': needs 'guid' (or 'file')");
    if (Name->empty()) View.Fail(*View.Find("name"), "name", "empty variable name");
    if (!Utf8ToUcs2(*Name, Variable.Name)) View.Fail(*View.Find("name"), "name", "not UCS-2 text");
    Variable.NameText = *Name;
    Variable.Guid = *Guid;
    if (Data) {
      CheckVariableSize(View, *View.Find("data"), "data", Data->size());
      Variable.Data = std::move(*Data);
    }
    // Without 'attributes' the default of 7 stays.
    if (Attributes) Variable.Attributes = static_cast<uint32_t>(*Attributes);
  }
  // Set after the branches, because reading a file replaces the whole of Variable. The key is
  // allowed with both forms.
  Variable.ReadStatus = ReadStatus;
  View.RejectUnknownKeys();
  return Variable;
}

// The variables defined so far, by name and vendor GUID: a set, so that a
// scenario of many variables is read in n log n, not n squared.
using VariableKeys = std::set<std::pair<std::u16string, std::string>>;

void AddVariable(const Reader& R, const toml::source_region& Where, Scenario& Out, VariableSpec Variable,
                 VariableKeys& Known) {
  // The GUID is compared as its raw bytes; the explicit length keeps a zero byte from ending the
  // string early.
  const std::string GuidBytes(reinterpret_cast<const char*>(&Variable.Guid), sizeof(Variable.Guid));
  // The name is copied into the set before Variable is moved from below. The same name may recur
  // under another GUID.
  if (!Known.emplace(Variable.Name, GuidBytes).second) {
    R.Fail(Where, "variable " + Variable.NameText + "-" + GuidTextLower(Variable.Guid) + " is defined twice");
  }
  Out.Variables.push_back(std::move(Variable));
}

void ReadVariables(TableView& Top, Scenario& Out) {
  // One set covers both sources, so a [[variable]] that repeats one from the efivarfs directory is
  // refused. The directory's variables come first in Out.
  VariableKeys Known;
  if (auto Directory = Top.String("efivarfs")) {
    const toml::node& Node = *Top.Find("efivarfs");
    std::vector<VariableSpec> Variables;
    try {
      Variables = ReadEfivarDirectory(Top.Owner().Resolve(*Directory));
    } catch (const InputError& Error) {
      Top.Fail(Node, "efivarfs", Error.what());
    }
    for (auto& Variable : Variables) AddVariable(Top.Owner(), Node.source(), Out, std::move(Variable), Known);
  }
  const toml::array* Array = Top.Array("variable");
  if (Array == nullptr) return;
  for (size_t I = 0; I < Array->size(); ++I) {
    const toml::node& Element = *Array->get(I);
    if (!Element.is_table()) Top.Fail(Element, "variable", "expected a table ([[variable]])");
    // The index in the path counts from 0, so the second [[variable]] is reported as variable[1].
    TableView View(Top.Owner(), *Element.as_table(), "variable[" + std::to_string(I) + "]");
    AddVariable(Top.Owner(), Element.source(), Out, ReadVariable(View), Known);
  }
}

void ReadPcd(TableView& Top, Scenario& Out) {
  const toml::table* Table = Top.Table("pcd");
  if (Table == nullptr) return;
  TableView View(Top.Owner(), *Table, "pcd");
  if (auto Initial = View.Unsigned("initial", kMaxByte)) Out.Pcd.Initial = static_cast<uint8_t>(*Initial);
  Out.Pcd.SetStatus = View.Status("set_status");
  // EFI_SUCCESS and warnings do not count as errors under EFI_ERROR, so both are refused.
  if (Out.Pcd.SetStatus && !EFI_ERROR(*Out.Pcd.SetStatus)) {
    View.Fail(*View.Find("set_status"), "set_status", "must be an error status (the write fails with it)");
  }
  View.RejectUnknownKeys();
}

// The keys of [csme] that only some behaviours use, and what each of those
// behaviours takes.
struct CsmeKeyUse {
  CsmeMode Mode;
  bool UsesStatus;
  bool StatusIsError;  // else a warning: neither an error nor EFI_SUCCESS
  bool UsesShortCount;
  bool UsesSeed;  // the behaviour writes a response that carries seed material
};

// Indexed by the numeric value of the mode. StatusIsError has a meaning only where UsesStatus is
// true.
constexpr std::array<CsmeKeyUse, kCsmeModeCount> kCsmeKeyUses = {{
    {CsmeMode::Normal, false, false, false, true},
    {CsmeMode::ErrorStatus, true, true, false, false},
    {CsmeMode::WarningStatus, true, false, false, true},
    {CsmeMode::ResponseFlagClear, false, false, false, true},
    {CsmeMode::OtherCommand, false, false, false, true},
    {CsmeMode::NonZeroResult, false, false, false, true},
    {CsmeMode::OtherGroupBits, false, false, false, true},
    {CsmeMode::ShortResponse, false, false, true, true},
    {CsmeMode::PartialThenError, true, true, false, true},
    {CsmeMode::ByteLoopCopy, false, false, false, true},
    {CsmeMode::SeedInRegisters, true, true, false, true},
}};

// Every behaviour has its row, in the order of CsmeMode.
constexpr bool EveryCsmeModeHasItsKeyUses() {
  // The array has a fixed size, so a row left out leaves a zeroed last one whose Mode is 0,
  // Normal, and the comparison fails there.
  for (size_t I = 0; I < kCsmeKeyUses.size(); ++I) {
    if (static_cast<size_t>(kCsmeKeyUses[I].Mode) != I) return false;
  }
  return true;
}
static_assert(EveryCsmeModeHasItsKeyUses(), "kCsmeKeyUses lacks a behaviour or lists one out of order");

// The member pointer picks the column to look at: &CsmeKeyUse::UsesStatus gives "error-status,
// warning-status, partial-then-error, seed-in-registers".
std::string BehavioursUsing(bool CsmeKeyUse::*Uses) {
  std::string Names;
  for (const auto& Use : kCsmeKeyUses) {
    if (Use.*Uses) Names += (Names.empty() ? "" : ", ") + std::string(kCsmeModeNames[static_cast<size_t>(Use.Mode)]);
  }
  return Names;
}

// A key that the chosen behaviour does not use is refused like an unknown one.
void RefuseUnused(TableView& View, std::string_view Key, CsmeMode Mode, bool CsmeKeyUse::*Uses) {
  // Find also marks the key as known, so the later unknown-key check accepts it once the behaviour
  // does.
  const toml::node* Node = View.Find(Key);
  if (Node == nullptr || kCsmeKeyUses[static_cast<size_t>(Mode)].*Uses) return;
  View.Fail(*Node, Key,
            std::string("not used by behaviour \"") + kCsmeModeNames[static_cast<size_t>(Mode)] + "\" (only by " +
                BehavioursUsing(Uses) + ")");
}

void ReadCsme(TableView& Top, Scenario& Out) {
  const toml::table* Table = Top.Table("csme");
  if (Table == nullptr) return;
  TableView View(Top.Owner(), *Table, "csme");
  // The mode is settled first, as it decides which other keys are allowed; without 'behaviour' it
  // stays Normal.
  if (auto Mode = View.Choice("behaviour", kCsmeModeNames)) Out.Csme.Mode = static_cast<CsmeMode>(*Mode);
  const CsmeKeyUse& Use = kCsmeKeyUses[static_cast<size_t>(Out.Csme.Mode)];
  const std::string ModeName = kCsmeModeNames[static_cast<size_t>(Out.Csme.Mode)];
  // These run before the values are read, so a key that does not belong is reported as such and
  // not for its value. From here on, a status that is present means the mode uses one.
  RefuseUnused(View, "status", Out.Csme.Mode, &CsmeKeyUse::UsesStatus);
  RefuseUnused(View, "short_count", Out.Csme.Mode, &CsmeKeyUse::UsesShortCount);
  RefuseUnused(View, "seed", Out.Csme.Mode, &CsmeKeyUse::UsesSeed);
  Out.Csme.Status = View.Status("status");
  if (Out.Csme.Status && Use.StatusIsError && !EFI_ERROR(*Out.Csme.Status)) {
    View.Fail(*View.Find("status"), "status", "must be an error status for behaviour \"" + ModeName + "\"");
  }
  if (Out.Csme.Status && !Use.StatusIsError && (EFI_ERROR(*Out.Csme.Status) || *Out.Csme.Status == EFI_SUCCESS)) {
    View.Fail(*View.Find("status"), "status",
              "must be a warning status (neither EFI_SUCCESS nor an error) for behaviour \"" + ModeName + "\"");
  }
  if (auto Count = View.Unsigned("short_count", kMaxShortCount)) Out.Csme.ShortCount = static_cast<uint32_t>(*Count);
  if (auto Seed = View.HexBytes("seed")) {
    // A given seed must fill all 74 bytes, with no padding or cutting; without the key the default
    // set by ReadScenario stays.
    if (Seed->size() != kSeedMaterialBytes) {
      View.Fail(*View.Find("seed"), "seed",
                std::to_string(Seed->size()) + " bytes; the seed material is " + std::to_string(kSeedMaterialBytes) +
                    " bytes (response bytes 4 to 77)");
    }
    std::copy(Seed->begin(), Seed->end(), Out.Csme.Seed.begin());
  }
  View.RejectUnknownKeys();
}

void ReadRtc(TableView& Top, Scenario& Out) {
  const toml::table* Table = Top.Table("rtc");
  if (Table == nullptr) return;
  TableView View(Top.Owner(), *Table, "rtc");
  // Find is called directly because TableView has no getter for dates or times; it still marks the
  // key as known.
  if (const toml::node* Node = View.Find("date")) {
    if (!Node->is_date()) View.Fail(*Node, "date", "expected a TOML date such as 2024-03-15 (no quotes)");
    toml::date Date = Node->as_date()->get();
    if (Date.year < kMinYear || Date.year > kMaxYear) {
      View.Fail(*Node, "date", "year " + std::to_string(Date.year) + " is out of range 1900..2099");
    }
    Out.Rtc.Year = Date.year;
    Out.Rtc.Month = Date.month;
    Out.Rtc.Day = Date.day;
  }
  if (const toml::node* Node = View.Find("time")) {
    if (!Node->is_time()) View.Fail(*Node, "time", "expected a TOML time such as 09:30:00 (no quotes)");
    toml::time Time = Node->as_time()->get();
    Out.Rtc.Hour = Time.hour;
    Out.Rtc.Minute = Time.minute;
    Out.Rtc.Second = Time.second;
  }
  // The range is 0 to 1440 minutes, so the clock steps by at most one day.
  if (auto Advance = View.Integer("advance_minutes", 0, kMaxAdvanceMinutes)) {
    Out.Rtc.AdvanceMinutes = static_cast<int>(*Advance);
  }
  // Raw register values are kept apart from the date and time fields, so a scenario may give both.
  if (const toml::table* Registers = View.Table("registers")) {
    TableView RegisterView(View.Owner(), *Registers, "rtc.registers");
    IndexOwners Owners(RegisterView, "register");
    for (auto [Key, Node] : InDocumentOrder(*Registers)) {
      uint64_t Index = IndexKey(RegisterView, *Key, kRtcRegisters - 1, "an RTC register");
      Owners.Claim(*Key, Index, 1);
      Out.Rtc.Registers[static_cast<uint8_t>(Index)] =
          static_cast<uint8_t>(RegisterView.UnsignedValue(*Node, Key->str(), kMaxByte, NumberText::Refused));
    }
  }
  View.RejectUnknownKeys();
}

void ReadCmos(TableView& Top, Scenario& Out) {
  const toml::table* Table = Top.Table("cmos");
  if (Table == nullptr) return;
  TableView View(Top.Owner(), *Table, "cmos");
  // The file is applied before 'bytes', so single keys override what the bank file holds. Owners
  // tracks only the keys of 'bytes' and does not object to that.
  if (auto File = View.String("file")) {
    std::vector<uint8_t> Bank;
    try {
      Bank = ReadFileBytes(View.Owner().Resolve(*File), kCmosBytes);
    } catch (const InputError& Error) {
      View.Fail(*View.Find("file"), "file", Error.what());
    }
    // The upper half alone (0x80-0xFF, where the trace lives) is what
    // capture's cmos.bin holds; the lower half is then not set.
    constexpr size_t kUpperHalf = kCmosBytes / 2;
    if (Bank.size() != kCmosBytes && Bank.size() != kUpperHalf) {
      View.Fail(*View.Find("file"), "file",
                *File + " holds " + std::to_string(Bank.size()) +
                    " bytes; a CMOS bank file holds 256, or the upper 128 (0x80-0xFF)");
    }
    // Aligns the bank to the end of the array: 128 bytes start at 256 - 128 = 0x80, and 256 bytes
    // start at 0.
    const size_t First = kCmosBytes - Bank.size();
    for (size_t I = 0; I < Bank.size(); ++I) Out.Cmos[First + I] = Bank[I];
  }
  if (const toml::table* Bytes = View.Table("bytes")) {
    TableView ByteView(View.Owner(), *Bytes, "cmos.bytes");
    IndexOwners Owners(ByteView, "CMOS byte");
    for (auto [Key, Node] : InDocumentOrder(*Bytes)) {
      uint64_t Index = IndexKey(ByteView, *Key, kCmosBytes - 1, "a CMOS index");
      std::vector<uint8_t> Run;
      // A string is a run of hex bytes from the index on; an integer is the one byte at the index.
      if (Node->is_string()) {
        auto Parsed = ParseHexBytes(Node->as_string()->get());
        if (!Parsed) ByteView.Fail(*Node, Key->str(), "malformed hex bytes \"" + Node->as_string()->get() + "\"");
        Run = *Parsed;
      } else {
        Run.push_back(static_cast<uint8_t>(ByteView.UnsignedValue(*Node, Key->str(), kMaxByte, NumberText::Refused)));
      }
      // Keeps the writes below inside Cmos: two bytes from 0xFE end at 0xFF and pass, while three
      // give 254 + 3 = 257 and fail.
      if (Index + Run.size() > kCmosBytes) {
        ByteView.Fail(*Node, Key->str(), std::to_string(Run.size()) + " bytes from " + Hex(Index) + " run past 0xFF");
      }
      // Overlap is checked for the whole run before any of it is stored.
      Owners.Claim(*Key, Index, Run.size());
      for (size_t I = 0; I < Run.size(); ++I) Out.Cmos[Index + I] = Run[I];
    }
  }
  View.RejectUnknownKeys();
}

void ReadHob(TableView& Top, Scenario& Out) {
  const toml::table* Table = Top.Table("hob");
  if (Table == nullptr) return;
  TableView View(Top.Owner(), *Table, "hob");
  // Accepts 64 bytes to 16 MiB, both included; the default size stays when the key is absent.
  if (auto Size = View.Unsigned("memory_size", kMaxHobMemory, kMinHobMemory)) {
    Out.Hob.MemorySize = static_cast<uint32_t>(*Size);
  }
  Out.Hob.CreateStatus = View.Status("create_status");
  if (Out.Hob.CreateStatus && !EFI_ERROR(*Out.Hob.CreateStatus)) {
    View.Fail(*View.Find("create_status"), "create_status", "must be an error status (CreateHob fails with it)");
  }
  if (auto NoHob = View.Bool("no_hob")) Out.Hob.NoHob = *NoHob;
  // Only a true no_hob conflicts; an explicit false may stand beside create_status.
  if (Out.Hob.NoHob && Out.Hob.CreateStatus) {
    View.Fail(*View.Find("no_hob"), "no_hob",
              "contradicts 'hob.create_status' (CreateHob either fails or answers success without a HOB)");
  }
  View.RejectUnknownKeys();
}

void ReadServices(TableView& Top, Scenario& Out) {
  const toml::table* Table = Top.Table("services");
  if (Table == nullptr) return;
  TableView View(Top.Owner(), *Table, "services");
  Out.Services.NotifyStatus = View.Status("notify_status");
  if (Out.Services.NotifyStatus && !EFI_ERROR(*Out.Services.NotifyStatus)) {
    View.Fail(*View.Find("notify_status"), "notify_status", "must be an error status (NotifyPpi fails with it)");
  }
  View.RejectUnknownKeys();
}

void ReadModules(TableView& Top, Scenario& Out) {
  const toml::array* Array = Top.Array("module");
  if (Array == nullptr) return;
  constexpr std::array<const char*, 2> kAt = {"before", "after"};
  for (size_t I = 0; I < Array->size(); ++I) {
    const toml::node& Element = *Array->get(I);
    if (!Element.is_table()) Top.Fail(Element, "module", "expected a table ([[module]])");
    TableView View(Top.Owner(), *Element.as_table(), "module[" + std::to_string(I) + "]");
    ModuleSpec Module;
    auto Name = View.String("name");
    if (!Name || Name->empty()) View.Owner().Fail(Element.source(), "table '" + View.Path() + "': needs a 'name'");
    Module.Name = *Name;
    auto Guid = View.Guid("guid");
    Module.Message = View.String("message");
    // Only presence is tested, so an empty message also stands in for the GUID. With a message
    // alone, the module's GUID stays all zero.
    if (!Guid && !Module.Message) {
      View.Owner().Fail(Element.source(), "table '" + View.Path() + "': needs a 'guid' (or a 'message')");
    }
    if (Guid) Module.Guid = *Guid;
    if (Module.Message && Module.Message->size() > kMaxModuleMessage) {
      View.Fail(*View.Find("message"), "message", "longer than 1024 characters");
    }
    // Index 0 is "before"; without 'at', BeforeOurs keeps its default of true.
    if (auto At = View.Choice("at", kAt)) Module.BeforeOurs = *At == 0;
    View.RejectUnknownKeys();
    Out.Modules.push_back(std::move(Module));
  }
}

void ReadExpect(TableView& Top, Scenario& Out) {
  const toml::table* Table = Top.Table("expect");
  if (Table == nullptr) return;
  TableView View(Top.Owner(), *Table, "expect");
  // An empty [expect] still counts as stated: Fault then stays empty, which means none, while the
  // level, PCD and seed HOB are left without a value.
  Out.Expect.Stated = true;
  constexpr uint64_t kMaxLevel = 0xFF;
  if (auto Level = View.Unsigned("level", kMaxLevel)) Out.Expect.Level = static_cast<uint8_t>(*Level);
  if (auto Pcd = View.Unsigned("pcd", kMaxLevel)) Out.Expect.Pcd = static_cast<uint8_t>(*Pcd);
  Out.Expect.SeedHob = View.Bool("seed_hob");
  if (auto Fault = View.String("fault")) Out.Expect.Fault = *Fault;
  View.RejectUnknownKeys();
}

}  // namespace

std::array<uint8_t, kSeedMaterialBytes> DefaultSeedMaterial() {
  constexpr uint8_t kStart = 0x11;
  constexpr uint8_t kStep = 0x07;
  std::array<uint8_t, kSeedMaterialBytes> Seed{};
  for (size_t I = 0; I < Seed.size(); ++I) Seed[I] = static_cast<uint8_t>(kStart + kStep * I);
  return Seed;
}

// SourceName appears in the errors and becomes Origin; BaseDir is where relative file names start.
// The sections are read in a fixed order, so with several mistakes the one reported need not be
// the first in the text.
Scenario ReadScenario(std::string_view Text, const std::string& SourceName, const std::filesystem::path& BaseDir) {
  Reader R(SourceName, BaseDir);
  toml::table Document;
  try {
    // The parser recurses once per level: a hostile depth is refused first.
    if (std::string Fault = TomlNestingFault(Text); !Fault.empty()) throw InputError(SourceName + ": " + Fault);
    Document = toml::parse(Text, SourceName);
  } catch (const toml::parse_error& Error) {
    R.Fail(Error.source(), "malformed TOML: " + std::string(Error.description()));
  }
  Scenario Out;
  Out.Origin = SourceName;
  // Set before ReadCsme, which replaces it only if 'csme.seed' is given.
  Out.Csme.Seed = DefaultSeedMaterial();
  TableView Top(R, Document, "");
  if (auto Name = Top.String("name")) Out.Name = *Name;
  if (auto Description = Top.String("description")) Out.Description = *Description;
  ReadMsrs(Top, Out);
  ReadPpis(Top, Out);
  ReadVariables(Top, Out);
  ReadPcd(Top, Out);
  ReadCsme(Top, Out);
  ReadRtc(Top, Out);
  ReadCmos(Top, Out);
  ReadHob(Top, Out);
  ReadServices(Top, Out);
  ReadModules(Top, Out);
  ReadExpect(Top, Out);
  // Comes last, because each Read function above marks its section as known even when it is
  // absent; a new section must be read before this or it is refused as unknown.
  Top.RejectUnknownKeys();
  return Out;
}

Scenario ReadScenarioFile(const std::filesystem::path& Path) {
  constexpr size_t kMaxScenarioFile = 16 * 1024 * 1024;
  std::vector<uint8_t> Bytes = ReadFileBytes(Path, kMaxScenarioFile);
  std::string Text(Bytes.begin(), Bytes.end());
  // A bare file name has an empty parent path, so "." is used and relative names start from the
  // working directory.
  Scenario Out = ReadScenario(Text, Path.string(), Path.parent_path().empty() ? "." : Path.parent_path());
  // A missing or empty 'name' is replaced from the path: "runs/cold.toml" gives "cold".
  if (Out.Name.empty()) Out.Name = Path.stem().string();
  return Out;
}

}  // namespace peim::peisim
