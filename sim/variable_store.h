// The variable store behind the read-only variable PPI: variables keyed by
// UCS-2 name and vendor GUID, served with UEFI GetVariable semantics, every
// read logged, and a status that a test may force per variable.
#ifndef PEIM_SIM_VARIABLE_STORE_H_
#define PEIM_SIM_VARIABLE_STORE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fault_log.h"
#include "platform/pi.h"
#include "sim_log.h"

namespace peim::sim {

constexpr uint32_t kVariableNonVolatile = 0x1;
constexpr uint32_t kVariableBootServiceAccess = 0x2;
constexpr uint32_t kVariableRuntimeAccess = 0x4;
constexpr uint32_t kVariableDefaultAttributes =
    kVariableNonVolatile | kVariableBootServiceAccess | kVariableRuntimeAccess;
// A module name longer than this many UCS-2 units counts as unterminated.
constexpr size_t kMaxVariableNameUnits = 1024;

struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid{};
  bool operator<(const VariableKey& Other) const;
};

struct StoredVariable {
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

class VariableStore {
 public:
  VariableStore(SimLog& Log, FaultLog& Faults);
  VariableStore(const VariableStore&) = delete;
  VariableStore& operator=(const VariableStore&) = delete;

  void Add(std::u16string_view Name, const EFI_GUID& Guid, uint32_t Attributes, std::vector<uint8_t> Data);
  void Remove(std::u16string_view Name, const EFI_GUID& Guid);
  // GetVariable of this name and GUID answers Status, whether or not the
  // variable exists, and touches none of its outputs.
  void ForceStatus(std::u16string_view Name, const EFI_GUID& Guid, EFI_STATUS Status);
  void ClearForcedStatuses() { forced_.clear(); }
  const std::map<VariableKey, StoredVariable>& Variables() const { return variables_; }

  // GetVariable with UEFI semantics, logged.
  EFI_STATUS GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, void* Data);

  // The PPI interface to install (GetVariable served, NextVariableName a trap).
  EFI_PEI_READ_ONLY_VARIABLE2_PPI* Ppi() { return &ppi_; }

 private:
  SimLog& log_;
  FaultLog& faults_;
  std::map<VariableKey, StoredVariable> variables_;
  std::map<VariableKey, EFI_STATUS> forced_;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI ppi_{};
};

}  // namespace peim::sim

#endif  // PEIM_SIM_VARIABLE_STORE_H_
