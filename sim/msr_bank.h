// The simulated processor's MSRs: a value per index, every read logged; a read
// of an MSR the processor lacks is a #GP fault, never a silent zero.
#ifndef PEIM_SIM_MSR_BANK_H_
#define PEIM_SIM_MSR_BANK_H_

#include <cstdint>
#include <map>
#include <vector>

#include "fault_log.h"

namespace peim::sim {

class MsrBank {
 public:
  explicit MsrBank(FaultLog& Faults) : faults_(Faults) {}
  void Set(uint32_t Index, uint64_t Value) { values_[Index] = Value; }
  void Remove(uint32_t Index) { values_.erase(Index); }
  bool Has(uint32_t Index) const { return values_.count(Index) != 0; }
  uint64_t Read(uint32_t Index);
  const std::vector<uint32_t>& Reads() const { return reads_; }
  const std::map<uint32_t, uint64_t>& Values() const { return values_; }
  void ClearReads() { reads_.clear(); }

 private:
  FaultLog& faults_;
  std::map<uint32_t, uint64_t> values_;
  std::vector<uint32_t> reads_;
};

}  // namespace peim::sim

#endif  // PEIM_SIM_MSR_BANK_H_
