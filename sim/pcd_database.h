// The token database behind the dynamic-PCD PPI: 8-bit PCDs by token number,
// every module get/set logged, and writes that a test may make fail. The PPI
// is a table of members without an interface argument; Get8 and Set8 are
// served, every other slot is a trap.
#ifndef PEIM_SIM_PCD_DATABASE_H_
#define PEIM_SIM_PCD_DATABASE_H_

#include <cstdint>
#include <map>
#include <optional>

#include "fault_log.h"
#include "platform/pi.h"
#include "sim_log.h"

namespace peim::sim {

// The simulated table is wider than the module's view of it, so that a call
// through any nearby slot lands on a trap.
constexpr size_t kSimPcdPpiMemberCount = 32;
struct SimPcdPpi {
  void* Members[kSimPcdPpiMemberCount];
};
static_assert(kSimPcdPpiMemberCount >= kPcdPpiMemberCount, "the module's table fits in the simulated one");

class PcdDatabase {
 public:
  PcdDatabase(SimLog& Log, FaultLog& Faults);
  PcdDatabase(const PcdDatabase&) = delete;
  PcdDatabase& operator=(const PcdDatabase&) = delete;

  // Platform side: define or assign a token, read it back (nullopt: undefined).
  void Set(uint64_t Token, uint8_t Value) { values_[Token] = Value; }
  std::optional<uint8_t> Value(uint64_t Token) const;
  // Set8 of Token answers Status and leaves the value unchanged.
  void FailSet(uint64_t Token, EFI_STATUS Status) { failing_sets_[Token] = Status; }
  void ClearFailures() { failing_sets_.clear(); }

  // The PPI members' behaviour, logged. An undefined token is a "pcd-token"
  // fault: Get8 gives 0, Set8 EFI_NOT_FOUND.
  UINT8 Get8(UINTN Token);
  EFI_STATUS Set8(UINTN Token, UINT8 Value);

  SimPcdPpi* Ppi() { return &ppi_; }

 private:
  SimLog& log_;
  FaultLog& faults_;
  std::map<uint64_t, uint8_t> values_;
  std::map<uint64_t, EFI_STATUS> failing_sets_;
  SimPcdPpi ppi_{};
};

}  // namespace peim::sim

#endif  // PEIM_SIM_PCD_DATABASE_H_
