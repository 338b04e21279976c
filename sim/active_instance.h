// The current-instance pointer through which context-free EFIAPI members (PPI
// members without an interface argument, services, traps) find the simulated
// platform that serves them. Host code only.
#ifndef PEIM_SIM_ACTIVE_INSTANCE_H_
#define PEIM_SIM_ACTIVE_INSTANCE_H_

#include <cstdio>
#include <cstdlib>

namespace peim::sim {

template <typename T>
class ActiveInstance {
 public:
  // The active instance; a member called with none active is a test bug.
  static T& Get(const char* What) {
    if (slot_ == nullptr) {
      std::fprintf(stderr, "peim sim: %s called with no simulated platform active\n", What);
      std::abort();
    }
    return *slot_;
  }
  static T* Find() { return slot_; }

  // Makes Instance the active one for the scope's lifetime.
  class Scope {
   public:
    explicit Scope(T& Instance) : previous_(slot_) { slot_ = &Instance; }
    ~Scope() { slot_ = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    T* previous_;
  };

 private:
  static inline T* slot_ = nullptr;
};

}  // namespace peim::sim

#endif  // PEIM_SIM_ACTIVE_INSTANCE_H_
