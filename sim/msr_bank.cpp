/*
 * Serves reads from the value map; the index is logged before the lookup, so faulting reads are
 * listed too.
 */
#include "msr_bank.h"

#include <cstdio>

namespace peim::sim {

uint64_t MsrBank::Read(uint32_t Index) {
  reads_.push_back(Index);
  auto It = values_.find(Index);
  if (It != values_.end()) return It->second;
  char Detail[64];
  std::snprintf(Detail, sizeof(Detail), "RDMSR 0x%X: no such MSR (#GP)", Index);
  faults_.Record("msr-gp", Detail);
  return 0;
}

}  // namespace peim::sim
