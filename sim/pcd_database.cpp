/*
 * Serves 8-bit PCD reads and writes from a map of tokens. A call through the PPI carries no
 * object, so the two static members find the active PcdDatabase through ActiveInstance, move to
 * the host stack and forward to Get8 or Set8. Both methods log the access whether it succeeds or
 * not, and neither defines a token: that is left to Set.
 */
#include "pcd_database.h"

#include "active_instance.h"
#include "platform/host/host_stack.h"
#include "ppi_trap.h"
#include "sim_text.h"

namespace peim::sim {
namespace {

UINT8 EFIAPI Get8Member(UINTN TokenNumber) {
  return host::OnHostStack([&] { return ActiveInstance<PcdDatabase>::Get("PCD Get8").Get8(TokenNumber); });
}

EFI_STATUS EFIAPI Set8Member(UINTN TokenNumber, UINT8 Value) {
  return host::OnHostStack([&] { return ActiveInstance<PcdDatabase>::Get("PCD Set8").Set8(TokenNumber, Value); });
}

}  // namespace

PcdDatabase::PcdDatabase(SimLog& Log, FaultLog& Faults) : log_(Log), faults_(Faults) {
  // Fills every slot with a trap first; the two served slots are then overwritten, so this loop
  // must come before them.
  for (size_t Index = 0; Index < kSimPcdPpiMemberCount; ++Index) {
    ppi_.Members[Index] = TrapMember(TrapTable::DynamicPcd, Index);
  }
  ppi_.Members[kPcdPpiGet8Index] = reinterpret_cast<void*>(&Get8Member);
  ppi_.Members[kPcdPpiSet8Index] = reinterpret_cast<void*>(&Set8Member);
}

std::optional<uint8_t> PcdDatabase::Value(uint64_t Token) const {
  auto Found = values_.find(Token);
  if (Found == values_.end()) return std::nullopt;
  return Found->second;
}

UINT8 PcdDatabase::Get8(UINTN Token) {
  auto Found = values_.find(Token);
  if (Found == values_.end()) {
    faults_.Record("pcd-token",
                   StringPrintf("Get8 of undefined PCD token 0x%llX", static_cast<unsigned long long>(Token)));
    log_.Add(PcdAccess{0, PcdOperation::Get8, Token, 0, EFI_NOT_FOUND});
    return 0;
  }
  log_.Add(PcdAccess{0, PcdOperation::Get8, Token, Found->second, EFI_SUCCESS});
  return Found->second;
}

EFI_STATUS PcdDatabase::Set8(UINTN Token, UINT8 Value) {
  EFI_STATUS Status = EFI_SUCCESS;
  auto Found = values_.find(Token);
  if (Found == values_.end()) {
    faults_.Record("pcd-token",
                   StringPrintf("Set8 of undefined PCD token 0x%llX", static_cast<unsigned long long>(Token)));
    Status = EFI_NOT_FOUND;
  } else if (auto Failing = failing_sets_.find(Token); Failing != failing_sets_.end()) {
    Status = Failing->second;
  } else {
    Found->second = Value;
  }
  // Logs the value asked for, even when the write was refused.
  log_.Add(PcdAccess{0, PcdOperation::Set8, Token, Value, Status});
  return Status;
}

}  // namespace peim::sim
