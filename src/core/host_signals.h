// The stop request as the host delivers it, the wake-up of blocking waits, and the signals that end
// the process.
//
// Whatever stands for Ctrl+Break (a signal, the stop key seen by a keyboard reader, a terminal that
// hangs up) raises the stop request here. It sets the flag that is watched (the console's
// `stopRequested`, or a script's own) and wakes every wait that polls the wake descriptor, so a key
// wait or a wait for a slow device acts on it at once. None of this needs a terminal: a run without
// one catches the stop signals the same way.
//
// Every signal whose default action ends the process runs the registered exit actions first (the
// terminal given back, a temporary file removed) and then takes its default action.
//
// Everything marked async-signal-safe may be called from a signal handler or from any thread.
#pragma once

#include <atomic>

namespace typestik {

// --- the stop request

// Sets the watched flag, or remembers the request until a flag is watched, and wakes every wait.
// Async-signal-safe.
void RaiseStopRequest() noexcept;
// From now on stop requests set `*flag`; one remembered before sets it at once. Null: none is
// watched any more, and requests are remembered again.
void WatchStopRequests(std::atomic<bool>* flag) noexcept;
// Whether a request is pending: set in the watched flag, or remembered. Async-signal-safe.
bool StopRequestPending() noexcept;
// Forgets a remembered request and a hangup (a new run of the console starts afresh).
void ForgetStopRequests() noexcept;
// Whether SIGHUP has arrived: the terminal is gone. Async-signal-safe.
bool HangupArrived() noexcept;

// --- the wake-up

// A descriptor that becomes readable when a wait is woken; -1 when none could be made (waits
// then poll the flags at short intervals). Made on first use; never closed.
int WakeDescriptor() noexcept;
// Wakes whatever polls the wake descriptor. Async-signal-safe.
void WakeWaits() noexcept;
// Empties the wake descriptor; the waiter then looks at the flags that concern it.
void DrainWake() noexcept;

// --- signals

using ExitAction = void (*)() noexcept;

// SIGINT, SIGTERM, SIGHUP and SIGQUIT raise the stop request; SIGHUP also records the hangup. The
// signals that end the process run the exit actions and then take their default action. Also
// installs `handler` for SIGTSTP and SIGCONT when given (the terminal's suspend and resume).
// What was installed before is kept, and put back by RestoreSignals.
void CatchSignals(void (*suspendHandler)(int) = nullptr, void (*continueHandler)(int) = nullptr);
void RestoreSignals() noexcept;
// Whether CatchSignals is in force.
bool SignalsCaught() noexcept;

// An action run, newest first, before the process ends by a signal. Async-signal-safe actions
// only; at most a few. Returns a slot for RemoveExitAction, or -1 when all are taken.
int AddExitAction(ExitAction action) noexcept;
void RemoveExitAction(int slot) noexcept;
// Runs every exit action once, newest first (a signal handler that ends the process calls it).
void RunExitActions() noexcept;

// Unblocks `signal` and raises it with the action it had before CatchSignals (its default one,
// as a rule). For a fatal signal, this ends the process.
void RaiseWithPreviousAction(int signal) noexcept;

}  // namespace typestik
