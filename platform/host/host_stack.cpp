#include "host_stack.h"

#include <cstddef>

extern "C" void peim_host_call_on_stack(uintptr_t Top, void (*Fn)(void*), void* Context);

// RDI: the new stack top, RSI: the function, RDX: its argument. The frame
// pointer keeps the caller's stack pointer, so unwinders walk back across the
// switch.
asm(R"(
        .text
        .globl  peim_host_call_on_stack
        .hidden peim_host_call_on_stack
        .type   peim_host_call_on_stack, @function
peim_host_call_on_stack:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        andq    $-16, %rdi
        movq    %rdi, %rsp
        movq    %rdx, %rdi
        callq   *%rsi
        movq    %rbp, %rsp
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        retq
        .cfi_endproc
        .size   peim_host_call_on_stack, .-peim_host_call_on_stack
)");

namespace peim::host {
namespace {

// Below the frame that entered the guest stack lie the frames it left
// suspended there (the context switch and its interceptors): host code runs
// well clear of them.
constexpr uintptr_t kHostMargin = 64 * 1024;
// Below the stack pointer of a frame that switches away: the red zone and the
// switch's own frame.
constexpr uintptr_t kSwitchMargin = 256;

struct Boundary {
  bool Active = false;
  bool OnGuest = false;
  uintptr_t HostResume = 0;   // where host code runs next
  uintptr_t GuestResume = 0;  // where module code runs next
};

thread_local Boundary g_boundary;

}  // namespace

void CallOnStack(uintptr_t Top, void (*Fn)(void*), void* Context) { peim_host_call_on_stack(Top, Fn, Context); }

uintptr_t CurrentStackPointer() {
  uintptr_t Pointer = 0;
  asm volatile("movq %%rsp, %0" : "=r"(Pointer));
  return Pointer;
}

GuestStackScope::GuestStackScope(uintptr_t HostResume)
    : previous_active_(g_boundary.Active),
      previous_on_guest_(g_boundary.OnGuest),
      previous_host_resume_(g_boundary.HostResume) {
  g_boundary.Active = true;
  g_boundary.OnGuest = true;
  g_boundary.HostResume = HostResume - kHostMargin;
}

GuestStackScope::~GuestStackScope() {
  g_boundary.Active = previous_active_;
  g_boundary.OnGuest = previous_on_guest_;
  g_boundary.HostResume = previous_host_resume_;
}

namespace detail {

void RunOn(Side Target, void (*Fn)(void*), void* Context) {
  Boundary& State = g_boundary;
  const bool OnTarget = State.OnGuest == (Target == Side::kGuest);
  if (!State.Active || OnTarget) {
    Fn(Context);
    return;
  }
  const uintptr_t Here = CurrentStackPointer() - kSwitchMargin;
  if (Target == Side::kHost) {
    const uintptr_t Saved = State.GuestResume;
    State.GuestResume = Here;
    State.OnGuest = false;
    CallOnStack(State.HostResume, Fn, Context);
    State.OnGuest = true;
    State.GuestResume = Saved;
  } else {
    const uintptr_t Saved = State.HostResume;
    State.HostResume = Here;
    State.OnGuest = true;
    CallOnStack(State.GuestResume, Fn, Context);
    State.OnGuest = false;
    State.HostResume = Saved;
  }
}

}  // namespace detail
}  // namespace peim::host
