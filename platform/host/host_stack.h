// The boundary between the stack the module runs on and the host's own stack.
// While a guest stack is active (a painted stack that tests measure and scan
// for seed residue), every piece of host code the module calls into (the
// services, the PPI members, the CPU seam, the debug observer) runs on the host
// stack, and every call of the platform back into the module runs on the guest
// stack, so that the guest stack holds the module's own frames and nothing
// else. With no guest stack active both helpers call straight through. Host
// code only.
#ifndef PEIM_PLATFORM_HOST_HOST_STACK_H_
#define PEIM_PLATFORM_HOST_HOST_STACK_H_

#include <cstdint>
#include <type_traits>
#include <utility>

namespace peim::host {

// Calls Fn(Context) with the stack pointer at Top (aligned down to 16 bytes)
// and returns when it does.
void CallOnStack(uintptr_t Top, void (*Fn)(void*), void* Context);

// Marks, for its lifetime, that the module runs on a guest stack entered from
// a host frame whose stack pointer was HostResume: host code the module calls
// runs below that address.
class GuestStackScope {
 public:
  explicit GuestStackScope(uintptr_t HostResume);
  ~GuestStackScope();
  GuestStackScope(const GuestStackScope&) = delete;
  GuestStackScope& operator=(const GuestStackScope&) = delete;

 private:
  bool previous_active_;
  bool previous_on_guest_;
  uintptr_t previous_host_resume_;
};

// The current stack pointer, for a GuestStackScope entered from this frame.
uintptr_t CurrentStackPointer();

namespace detail {

enum class Side { kHost, kGuest };

// Runs Fn(Context) on Side's stack if the caller runs on the other one.
void RunOn(Side Target, void (*Fn)(void*), void* Context);

template <typename Body>
decltype(auto) RunBodyOn(Side Target, Body&& Work) {
  using Result = std::invoke_result_t<Body&>;
  if constexpr (std::is_void_v<Result>) {
    RunOn(
        Target, [](void* Context) { (*static_cast<std::remove_reference_t<Body>*>(Context))(); }, &Work);
  } else {
    struct Frame {
      std::remove_reference_t<Body>* Work;
      Result Value;
    } Call{&Work, Result{}};
    RunOn(
        Target,
        [](void* Context) {
          auto* Self = static_cast<Frame*>(Context);
          Self->Value = (*Self->Work)();
        },
        &Call);
    return Call.Value;
  }
}

}  // namespace detail

// Host code the module calls: runs Work on the host stack.
template <typename Body>
decltype(auto) OnHostStack(Body&& Work) {
  return detail::RunBodyOn(detail::Side::kHost, std::forward<Body>(Work));
}

// A call of the platform into the module: runs Work on the guest stack.
template <typename Body>
decltype(auto) OnGuestStack(Body&& Work) {
  return detail::RunBodyOn(detail::Side::kGuest, std::forward<Body>(Work));
}

}  // namespace peim::host

#endif  // PEIM_PLATFORM_HOST_HOST_STACK_H_
