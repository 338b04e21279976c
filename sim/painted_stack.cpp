#include "painted_stack.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

namespace peim::sim {
namespace {

struct Trampoline {
  const std::function<void()>* Body;
};

// makecontext passes int arguments only: the pointer travels in two halves.
void RunBody(unsigned Low, unsigned High) {
  const uintptr_t Address = (static_cast<uintptr_t>(High) << 32) | Low;
  (*reinterpret_cast<Trampoline*>(Address)->Body)();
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
  Trampoline Jump{&Body};
  ucontext_t Caller{};
  ucontext_t Callee{};
  getcontext(&Callee);
  Callee.uc_stack.ss_sp = memory_;
  Callee.uc_stack.ss_size = size_;
  Callee.uc_link = &Caller;
  const auto Address = reinterpret_cast<uintptr_t>(&Jump);
  makecontext(&Callee, reinterpret_cast<void (*)()>(&RunBody), 2, static_cast<unsigned>(Address),
              static_cast<unsigned>(Address >> 32));
  swapcontext(&Caller, &Callee);
}

size_t PaintedStack::PeakDepth() const {
  for (size_t I = 0; I < size_; ++I) {
    if (memory_[I] != kPaint) return size_ - I;
  }
  return 0;
}

std::vector<size_t> FindResidue(std::span<const uint8_t> Haystack, std::span<const uint8_t> Needle, size_t Window) {
  std::vector<size_t> Hits;
  if (Needle.size() < Window || Haystack.size() < Window) return Hits;
  // Every Window-byte run of the needle, as a string key.
  std::unordered_set<std::string> Runs;
  for (size_t I = 0; I + Window <= Needle.size(); ++I) {
    Runs.emplace(reinterpret_cast<const char*>(Needle.data() + I), Window);
  }
  for (size_t I = 0; I + Window <= Haystack.size(); ++I) {
    if (Runs.count(std::string(reinterpret_cast<const char*>(Haystack.data() + I), Window)) != 0) Hits.push_back(I);
  }
  return Hits;
}

}  // namespace peim::sim
