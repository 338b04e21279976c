#include "painted_stack.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_stack.h"

namespace peim::sim {
namespace {

struct Trampoline {
  const std::function<void()>* Body;
  uintptr_t HostStackPointer;  // of the frame that switched to the painted stack
};

// The simulator's EFIAPI members save xmm6-xmm15, callee-saved in the
// Microsoft x64 convention, in their frames on this stack. Cleared before the
// body runs, those saves hold zeros rather than whatever host data the
// registers carried in (which a residue scan would charge to the module).
void ClearVectorRegisters() {
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
            "xmm13", "xmm14", "xmm15");
}

// makecontext passes int arguments only: the pointer travels in two halves.
void RunBody(unsigned Low, unsigned High) {
  const uintptr_t Address = (static_cast<uintptr_t>(High) << 32) | Low;
  const auto& Jump = *reinterpret_cast<const Trampoline*>(Address);
  // Host code that the body's module calls runs back on the caller's stack.
  const host::GuestStackScope Guest(Jump.HostStackPointer);
  ClearVectorRegisters();
  (*Jump.Body)();
}

}  // namespace

PaintedStack::PaintedStack(size_t Size) : size_(Size) {
  void* Memory = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) {
    std::perror("PaintedStack: mmap");
    std::abort();
  }
  memory_ = static_cast<uint8_t*>(Memory);
}

PaintedStack::~PaintedStack() { munmap(memory_, size_); }

void PaintedStack::Run(const std::function<void()>& Body) {
  std::memset(memory_, kPaint, size_);
  Trampoline Jump{&Body, host::CurrentStackPointer()};
  ucontext_t Caller{};
  ucontext_t Callee{};
  getcontext(&Callee);
  Callee.uc_stack.ss_sp = memory_;
  Callee.uc_stack.ss_size = size_;
  Callee.uc_link = &Caller;
  const auto Address = reinterpret_cast<uintptr_t>(&Jump);
  makecontext(&Callee, reinterpret_cast<void (*)()>(&RunBody), 2, static_cast<unsigned>(Address),
              static_cast<unsigned>(Address >> 32));
  // The callee-saved registers as getcontext took them hold host values (frame
  // and shadow addresses of the callers) that the body's first frames save on
  // the painted stack: the body starts with them cleared. RBX is makecontext's
  // own, a place on the painted stack.
  for (const int Register : {REG_RBP, REG_R12, REG_R13, REG_R14, REG_R15}) Callee.uc_mcontext.gregs[Register] = 0;
  swapcontext(&Caller, &Callee);
}

size_t PaintedStack::PeakDepth() const {
  for (size_t I = 0; I < size_; ++I) {
    if (memory_[I] != kPaint) return size_ - I;
  }
  return 0;
}

}  // namespace peim::sim
