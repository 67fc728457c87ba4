#include "core/exit_stack.h"

#include <atomic>
#include <cstdlib>

namespace typestik {
namespace {

// The list as slots from the bottom up; `height` is one past the highest slot in use. Only the
// program's thread pushes and drops, so that a step's place never moves under a run that reads
// the slots: a dropped step leaves an empty slot, and the height comes down over empty slots only.
constexpr int capacity = 32;
std::atomic<const ExitStep*> slots[capacity];
std::atomic<int> height{0};

void RunUrgentExitStepsAtExit() { RunUrgentExitSteps(); }

void Lower() noexcept {
  int top = height.load();
  while (top > 0 && slots[top - 1].load() == nullptr) --top;
  height.store(top);
}

}  // namespace

void PushExitStep(const ExitStep& step) noexcept {
  // exit() is a way out on every host: from the first step on, it runs the urgent undo.
  static const bool atExit = std::atexit(&RunUrgentExitStepsAtExit) == 0;
  static_cast<void>(atExit);
  DropExitStep(step);
  const int top = height.load();
  if (top >= capacity) return;
  slots[top].store(&step);
  height.store(top + 1);
}

void DropExitStep(const ExitStep& step) noexcept {
  const int top = height.load();
  for (int i = 0; i < top; ++i) {
    const ExitStep* found = &step;
    slots[i].compare_exchange_strong(found, nullptr);
  }
  Lower();
}

void RunOrderlyExitSteps() {
  for (int i = height.load() - 1; i >= 0; --i) {
    const ExitStep* step = slots[i].load();
    if (step != nullptr && step->orderly != nullptr) step->orderly();
  }
}

void RunUrgentExitSteps() noexcept {
  for (int i = height.load() - 1; i >= 0; --i) {
    const ExitStep* step = slots[i].exchange(nullptr);
    if (step != nullptr && step->urgent != nullptr) step->urgent();
  }
}

}  // namespace typestik
