/*
 * Serves GetVariable from an in-memory map and logs each read with its inputs and outcome. The PPI
 * member is a free function, so it finds its store through the active instance, which must be set
 * before the call. Forced statuses live in a second map with the same keys and take precedence
 * over stored variables.
 */
#include "variable_store.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "active_instance.h"
#include "platform/host/host_stack.h"
#include "ppi_trap.h"
#include "sim_text.h"

namespace peim::sim {
namespace {

constexpr size_t kNextVariableNameMember = 1;

EFI_STATUS EFIAPI GetVariableMember(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This, const CHAR16* VariableName,
                                    const EFI_GUID* VariableGuid, UINT32* Attributes, UINTN* DataSize, void* Data) {
  return host::OnHostStack([&] {
    auto& Store = ActiveInstance<VariableStore>::Get("GetVariable");
    // A wrong This is recorded as a fault, but the active store still answers the call.
    if (This != Store.Ppi()) {
      ActiveInstance<FaultLog>::Get("GetVariable")
          .Record("ppi-this", StringPrintf("GetVariable with This %p instead of the installed %p",
                                           static_cast<const void*>(This), static_cast<const void*>(Store.Ppi())));
    }
    return Store.GetVariable(VariableName, VariableGuid, Attributes, DataSize, Data);
  });
}

// The result refers to the key's name rather than copying it, so the key must outlive the tuple.
// The last eight GUID bytes compare as one host integer; the maps need a consistent order, not the
// textual one.
std::tuple<const std::u16string&, UINT32, UINT16, UINT16, uint64_t> Order(const VariableKey& Key) {
  uint64_t Tail;
  std::memcpy(&Tail, Key.Guid.Data4, sizeof(Tail));
  return {Key.Name, Key.Guid.Data1, Key.Guid.Data2, Key.Guid.Data3, Tail};
}

}  // namespace

bool VariableKey::operator<(const VariableKey& Other) const { return Order(*this) < Order(Other); }

VariableStore::VariableStore(SimLog& Log, FaultLog& Faults) : log_(Log), faults_(Faults) {
  ppi_.GetVariable = &GetVariableMember;
  ppi_.NextVariableName = reinterpret_cast<EFI_PEI_GET_NEXT_VARIABLE_NAME2>(
      TrapMember(TrapTable::ReadOnlyVariable, kNextVariableNameMember));
}

void VariableStore::Add(std::u16string_view Name, const EFI_GUID& Guid, uint32_t Attributes,
                        std::vector<uint8_t> Data) {
  // Replaces an existing variable of the same key; a status forced for that key stays in effect.
  variables_[{std::u16string(Name), Guid}] = {Attributes, std::move(Data)};
}

void VariableStore::Remove(std::u16string_view Name, const EFI_GUID& Guid) {
  variables_.erase({std::u16string(Name), Guid});
}

void VariableStore::ForceStatus(std::u16string_view Name, const EFI_GUID& Guid, EFI_STATUS Status) {
  forced_[{std::u16string(Name), Guid}] = Status;
}

EFI_STATUS VariableStore::GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                                      void* Data) {
  VariableRead Read;
  if (Name != nullptr) {
    // The scan never reads past the limit. The NUL must be among the first 1024 units, so the
    // longest accepted name has 1023; a longer one is logged cut to 1024.
    size_t Length = 0;
    while (Length < kMaxVariableNameUnits && Name[Length] != u'\0') ++Length;
    Read.NameValid = Length < kMaxVariableNameUnits;
    Read.Name.assign(Name, Length);
    if (!Read.NameValid) {
      faults_.Record("unterminated-name",
                     StringPrintf("GetVariable name without NUL within %zu units", kMaxVariableNameUnits));
    }
  }
  Read.GuidValid = Guid != nullptr;
  if (Guid != nullptr) Read.Guid = *Guid;
  Read.AttributesWanted = Attributes != nullptr;
  Read.DataSizeValid = DataSize != nullptr;
  if (DataSize != nullptr) Read.DataSizeIn = *DataSize;
  // This must run before the copy below overwrites the buffer. A size of zero counts as all zero.
  if (DataSize != nullptr && Data != nullptr) {
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    Read.BufferZeroOnEntry = std::all_of(Bytes, Bytes + *DataSize, [](uint8_t Byte) { return Byte == 0; });
  }

  EFI_STATUS Status = EFI_SUCCESS;
  const VariableKey Key{Read.Name, Read.Guid};
  // Argument checks come first, so a forced status cannot hide an invalid call and the later
  // branches can dereference DataSize. Null data with size zero is a size query: for a 4-byte
  // variable it gives EFI_BUFFER_TOO_SMALL and size 4.
  if (!Read.NameValid || Guid == nullptr || DataSize == nullptr || (Data == nullptr && *DataSize != 0)) {
    Status = EFI_INVALID_PARAMETER;
  } else if (auto Forced = forced_.find(Key); Forced != forced_.end()) {
    Status = Forced->second;
  } else if (auto Found = variables_.find(Key); Found == variables_.end()) {
    Status = EFI_NOT_FOUND;
  } else if (*DataSize < Found->second.Data.size()) {
    *DataSize = Found->second.Data.size();
    Status = EFI_BUFFER_TOO_SMALL;
  } else {
    const auto& Variable = Found->second;
    // An empty variable may be read with null data, so memcpy is skipped. A 4-byte variable read
    // into 8 bytes leaves the last 4 as they were.
    if (!Variable.Data.empty()) std::memcpy(Data, Variable.Data.data(), Variable.Data.size());
    *DataSize = Variable.Data.size();
    if (Attributes != nullptr) *Attributes = Variable.Attributes;
  }
  // All branches meet here, so failed reads are logged too, with the size the caller is left with.
  if (DataSize != nullptr) Read.DataSizeOut = *DataSize;
  Read.Status = Status;
  log_.Add(std::move(Read));
  return Status;
}

}  // namespace peim::sim
