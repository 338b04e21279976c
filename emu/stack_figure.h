// The stack a call into the image used, measured two ways: the deepest byte
// that changed on the painted stack, and the lowest stack pointer seen. The
// figure is the larger; where they differ, the difference is named: stack
// reserved but never written (a frame or shadow area left untouched, or bytes
// written with the paint value), or bytes written below the stack pointer,
// which an interrupt would overwrite (the module is built without a red zone).
#ifndef PEIM_EMU_STACK_FIGURE_H_
#define PEIM_EMU_STACK_FIGURE_H_

#include <algorithm>
#include <cstddef>
#include <string>

namespace peim::emu {

struct StackFigure {
  size_t Painted = 0;       // return address and below, to the deepest changed byte
  size_t StackPointer = 0;  // return address and below, to the lowest RSP

  size_t Peak() const { return std::max(Painted, StackPointer); }
  bool WrittenBelowStackPointer() const { return Painted > StackPointer; }
  // Empty when both agree.
  std::string Disagreement() const {
    if (Painted == StackPointer) return "";
    if (WrittenBelowStackPointer()) {
      return std::to_string(Painted - StackPointer) + " bytes written below the lowest stack pointer";
    }
    return std::to_string(StackPointer - Painted) + " bytes reserved below the deepest write";
  }
};

}  // namespace peim::emu

#endif  // PEIM_EMU_STACK_FIGURE_H_
