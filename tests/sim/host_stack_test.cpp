// The boundary between the painted stack the module runs on and the host's
// stack: host code the module calls leaves nothing on the painted stack, and
// the platform's calls back into the module run on it again, nested either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/cpu.h"
#include "platform/debug_observer.h"
#include "platform/host/host_machine.h"
#include "platform/host/host_stack.h"
#include "sim/painted_stack.h"

namespace peim::test {
namespace {

constexpr size_t kDeepFrame = 16 * 1024;
constexpr size_t kBodyFrames = 4 * 1024;  // the harness and the body, with room to spare
constexpr uint8_t kMark = 0x5A;

// Writes a deep frame of its own: where it runs shows in the painted stack.
[[gnu::noinline]] void UseDeepFrame(uint8_t Fill) {
  volatile uint8_t Frame[kDeepFrame];
  for (size_t I = 0; I < kDeepFrame; ++I) Frame[I] = Fill;
  (void)Frame[0];
}

// A processor whose every member runs deep host code, as the simulator's do.
class DeepMachine : public host::HostMachine {
 public:
  void ReadIdtr(uint64_t& Base, uint16_t& Limit) override {
    UseDeepFrame(0);
    Base = 0;
    Limit = 0;
  }
  uint64_t ReadMsr(uint32_t Index) override {
    UseDeepFrame(0);
    return Index;
  }
  uint8_t In8(uint16_t) override {
    UseDeepFrame(0);
    return 0;
  }
  void Out8(uint16_t, uint8_t) override { UseDeepFrame(0); }
};

size_t CountMarks(const sim::PaintedStack& Stack) {
  const auto Bytes = Stack.Bytes();
  return static_cast<size_t>(std::count(Bytes.begin(), Bytes.end(), kMark));
}

TEST(HostStack, HostCodeTheModuleCallsLeavesThePaintedStackAlone) {
  DeepMachine Machine;
  const host::ScopedHostMachine Installed(Machine);
  const host::ScopedDebugTextObserver Observer([](uint64_t, std::string_view) { UseDeepFrame(0); });
  sim::PaintedStack Stack;
  Stack.Run([] {
    UINT8 Idtr[kIdtrImageSize];
    ReadIdtr(Idtr);
    EXPECT_EQ(ReadMsr(0xCF), 0xCFU);
    WriteIoPort8(0x72, ReadIoPort8(0x73));
    HostObserveDebugText(0, "text", 4);
  });
  EXPECT_LT(Stack.PeakDepth(), kBodyFrames);
}

TEST(HostStack, CallsBackIntoTheModuleRunOnThePaintedStack) {
  sim::PaintedStack Stack;
  Stack.Run([] { host::OnHostStack([] { host::OnGuestStack([] { UseDeepFrame(kMark); }); }); });
  EXPECT_GE(CountMarks(Stack), kDeepFrame);
}

// Host to module to host: the inner host call runs below the outer one's
// frames, which it must not overwrite, and the inner module call below the
// module's.
TEST(HostStack, NestedCallsKeepTheFramesTheyInterrupt) {
  sim::PaintedStack Stack;
  bool HostFrameKept = false;
  bool GuestFrameKept = false;
  Stack.Run([&] {
    volatile uint8_t GuestFrame[64];
    std::fill(std::begin(GuestFrame), std::end(GuestFrame), kMark);
    host::OnHostStack([&] {
      volatile uint8_t HostFrame[64];
      std::fill(std::begin(HostFrame), std::end(HostFrame), kMark);
      host::OnGuestStack([] {
        UseDeepFrame(0);
        host::OnHostStack([] { UseDeepFrame(0); });
      });
      HostFrameKept = std::all_of(std::begin(HostFrame), std::end(HostFrame), [](uint8_t B) { return B == kMark; });
    });
    GuestFrameKept = std::all_of(std::begin(GuestFrame), std::end(GuestFrame), [](uint8_t B) { return B == kMark; });
  });
  EXPECT_TRUE(HostFrameKept);
  EXPECT_TRUE(GuestFrameKept);
  EXPECT_GE(Stack.PeakDepth(), kDeepFrame) << "the inner module call ran on the painted stack";
}

// With no painted stack active, both helpers call straight through.
TEST(HostStack, WithoutAGuestStackBothCallThrough) {
  const uintptr_t Here = host::CurrentStackPointer();
  uintptr_t InHost = 0;
  uintptr_t InGuest = 0;
  host::OnHostStack([&] { InHost = host::CurrentStackPointer(); });
  host::OnGuestStack([&] { InGuest = host::CurrentStackPointer(); });
  EXPECT_LT(Here - InHost, kBodyFrames);
  EXPECT_LT(Here - InGuest, kBodyFrames);
  EXPECT_EQ(host::OnHostStack([] { return 7; }), 7);
}

}  // namespace
}  // namespace peim::test
