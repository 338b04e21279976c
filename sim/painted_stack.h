// Runs a function on a stack of its own that was painted with a pattern first,
// so that afterwards the stack can be measured (deepest byte changed) and
// compared with another run (seed residue, sim/seed_residue.h).
#ifndef PEIM_SIM_PAINTED_STACK_H_
#define PEIM_SIM_PAINTED_STACK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace peim::sim {

class PaintedStack {
 public:
  static constexpr uint8_t kPaint = 0xCC;
  explicit PaintedStack(size_t Size = 256 * 1024);
  ~PaintedStack();
  PaintedStack(const PaintedStack&) = delete;
  PaintedStack& operator=(const PaintedStack&) = delete;

  // Paints the whole stack, then runs Body on it and returns when Body does.
  void Run(const std::function<void()>& Body);

  // Bytes between the top of the stack and the deepest byte that changed.
  size_t PeakDepth() const;
  std::span<const uint8_t> Bytes() const { return {memory_, size_}; }

 private:
  uint8_t* memory_;
  size_t size_;
};

}  // namespace peim::sim

#endif  // PEIM_SIM_PAINTED_STACK_H_
