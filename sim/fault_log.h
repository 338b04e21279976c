// Platform faults caught by the simulator: misuse by a module, a missing MSR,
// a stray port. Tests and peisim read them; nothing here aborts.
#ifndef PEIM_SIM_FAULT_LOG_H_
#define PEIM_SIM_FAULT_LOG_H_

#include <string>
#include <vector>

namespace peim::sim {

struct PlatformFault {
  std::string Kind;    // short tag, e.g. "msr-gp", "port", "null-member"
  std::string Detail;  // one readable line
};

class FaultLog {
 public:
  void Record(std::string Kind, std::string Detail) { faults_.push_back({std::move(Kind), std::move(Detail)}); }
  const std::vector<PlatformFault>& Faults() const { return faults_; }
  bool Empty() const { return faults_.empty(); }
  void Clear() { faults_.clear(); }

 private:
  std::vector<PlatformFault> faults_;
};

}  // namespace peim::sim

#endif  // PEIM_SIM_FAULT_LOG_H_
