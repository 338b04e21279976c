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
  detail::Side Current = detail::Side::kHost;
  uintptr_t Resume[2] = {};  // per side: where its code runs next
  uintptr_t& ResumeOf(detail::Side Of) { return Resume[Of == detail::Side::kGuest ? 1 : 0]; }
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
      previous_on_guest_(g_boundary.Current == detail::Side::kGuest),
      previous_host_resume_(g_boundary.ResumeOf(detail::Side::kHost)) {
  g_boundary.Active = true;
  g_boundary.Current = detail::Side::kGuest;
  g_boundary.ResumeOf(detail::Side::kHost) = HostResume - kHostMargin;
}

GuestStackScope::~GuestStackScope() {
  g_boundary.Active = previous_active_;
  g_boundary.Current = previous_on_guest_ ? detail::Side::kGuest : detail::Side::kHost;
  g_boundary.ResumeOf(detail::Side::kHost) = previous_host_resume_;
}

namespace detail {

void RunOn(Side Target, void (*Fn)(void*), void* Context) {
  Boundary& State = g_boundary;
  if (!State.Active || State.Current == Target) {
    Fn(Context);
    return;
  }
  // The side left resumes below this frame if the target calls back into it.
  const Side From = State.Current;
  uintptr_t& Back = State.ResumeOf(From);
  const uintptr_t Saved = Back;
  Back = CurrentStackPointer() - kSwitchMargin;
  State.Current = Target;
  CallOnStack(State.ResumeOf(Target), Fn, Context);
  State.Current = From;
  Back = Saved;
}

}  // namespace detail
}  // namespace peim::host
