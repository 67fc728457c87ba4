#include "core/exit_stack.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace typestik {
namespace {

// The list as slots, each step with the number of its push: the newest step is the one pushed
// last, wherever its slot. A step never moves from its slot while it is on the list, so that a run
// from a signal handler or another thread sees every step where it is; a slot whose step is
// dropped is free for the next push. Only the program's thread pushes and drops.
struct Slot {
  std::atomic<const ExitStep*> step{nullptr};
  std::atomic<std::uint64_t> pushed{0};
};

constexpr int capacity = 32;
Slot slots[capacity];
std::atomic<std::uint64_t> pushes{0};

static_assert(std::atomic<const ExitStep*>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the urgent run reads the list from signal handlers");

// The slot of the newest step pushed before push number `before`; -1 when there is none.
int NewestBefore(std::uint64_t before) noexcept {
  int newest = -1;
  std::uint64_t newestPush = 0;
  for (int i = 0; i < capacity; ++i) {
    if (slots[i].step.load() == nullptr) continue;
    const std::uint64_t pushed = slots[i].pushed.load();
    if (pushed < before && (newest < 0 || pushed > newestPush)) {
      newest = i;
      newestPush = pushed;
    }
  }
  return newest;
}

void RunUrgentExitStepsAtExit() { RunUrgentExitSteps(); }

}  // namespace

void PushExitStep(const ExitStep& step) noexcept {
  // exit() is a way out on every host: from the first step on, it runs the urgent undo.
  static const bool atExit = std::atexit(&RunUrgentExitStepsAtExit) == 0;
  static_cast<void>(atExit);
  DropExitStep(step);
  for (Slot& slot : slots) {
    if (slot.step.load() != nullptr) continue;
    // The number first: the step is on the list from the moment its pointer is.
    slot.pushed.store(pushes.fetch_add(1) + 1);
    slot.step.store(&step);
    return;
  }
}

void DropExitStep(const ExitStep& step) noexcept {
  for (Slot& slot : slots) {
    const ExitStep* found = &step;
    slot.step.compare_exchange_strong(found, nullptr);
  }
}

void RunOrderlyExitSteps() {
  // Steps pushed while the list runs are newer than the one running: they are not reached.
  std::uint64_t before = std::numeric_limits<std::uint64_t>::max();
  for (int i = NewestBefore(before); i >= 0; i = NewestBefore(before)) {
    before = slots[i].pushed.load();
    const ExitStep* step = slots[i].step.load();
    if (step != nullptr && step->orderly != nullptr) step->orderly();
  }
}

void RunUrgentExitSteps() noexcept {
  for (int i = NewestBefore(std::numeric_limits<std::uint64_t>::max()); i >= 0;
       i = NewestBefore(std::numeric_limits<std::uint64_t>::max())) {
    const ExitStep* step = slots[i].step.exchange(nullptr);
    if (step != nullptr && step->urgent != nullptr) step->urgent();
  }
}

}  // namespace typestik
