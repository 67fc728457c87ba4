/*
 * Holds the exit actions in a fixed array of atomic slots, where null marks a free one.
 */
#include "core/exit_actions.h"

#include <atomic>

namespace typestik {
namespace {

constexpr int maxExitActions = 4;
std::atomic<ExitAction> exitActions[maxExitActions];

}  // namespace

int AddExitAction(ExitAction action) noexcept {
  for (int i = 0; i < maxExitActions; ++i) {
    ExitAction empty = nullptr;
    if (exitActions[i].compare_exchange_strong(empty, action)) return i;
  }
  return -1;
}

void RemoveExitAction(int slot) noexcept {
  if (slot >= 0 && slot < maxExitActions) exitActions[slot].store(nullptr);
}

void RunExitActions() noexcept {
  for (int i = maxExitActions - 1; i >= 0; --i) {
    // The exchange empties the slot before the call, so a nested or concurrent run cannot repeat
    // the action.
    if (ExitAction action = exitActions[i].exchange(nullptr)) action();
  }
}

}  // namespace typestik
