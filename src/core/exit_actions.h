// What must be undone before the process ends by a signal: the terminal given back, a temporary
// file removed. Kept apart from the signals themselves, so that every host's layers can register
// them alike.
#pragma once

namespace typestik {

using ExitAction = void (*)() noexcept;

// An action run, newest first, before the process ends by a signal. Async-signal-safe actions
// only; at most a few. Returns a slot for RemoveExitAction, or -1 when all are taken.
int AddExitAction(ExitAction action) noexcept;
void RemoveExitAction(int slot) noexcept;
// Runs every exit action once, newest first (a signal handler that ends the process calls it).
void RunExitActions() noexcept;

}  // namespace typestik
