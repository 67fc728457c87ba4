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

#include "core/exit_actions.h"

namespace typestik {

// --- the stop request

// Sets the watched flag, or remembers the request until a flag is watched, and wakes every wait.
// Async-signal-safe.
void RaiseStopRequest() noexcept;
// Records that the terminal (or the console window) is gone, and raises the stop request.
// Async-signal-safe.
void RaiseHangup() noexcept;
// From now on stop requests set `*flag`; one remembered before sets it at once. Null: none is
// watched any more, and requests are remembered again.
void WatchStopRequests(std::atomic<bool>* flag) noexcept;
// Whether a request is pending: set in the watched flag, or remembered. Async-signal-safe.
bool StopRequestPending() noexcept;
// Forgets a remembered request and a hangup (a new run of the console starts afresh).
void ForgetStopRequests() noexcept;
// Whether SIGHUP has arrived: the terminal is gone. Async-signal-safe.
bool HangupArrived() noexcept;
// Whether a stop request or a hangup is pending, or a stop signal has arrived that the signal
// handler running now holds back (its handler has not run yet). For the handlers of a suspend
// and a continue, which must not stop the process again when a stop is on its way. POSIX only;
// async-signal-safe.
bool StopSignalArrived() noexcept;

// --- the wake-up

// A descriptor that becomes readable when a wait is woken; -1 when none could be made (waits
// then poll the flags at short intervals). Made on first use; never closed.
int WakeDescriptor() noexcept;
// Wakes whatever polls the wake descriptor. Async-signal-safe.
void WakeWaits() noexcept;
// Empties the wake descriptor; the waiter then looks at the flags that concern it.
void DrainWake() noexcept;

// An input that every stoppable wait watches too (the terminal's keyboard, on which the stop key
// is typed), and what reads it when it is readable. -1 and null: none.
void WatchInputDuringWaits(int fd, void (*readInput)() noexcept) noexcept;

// Reads that input now, without waiting, so that a stop key typed there is seen at a check point
// outside the waits (in the pass, in an ending) as a stop signal is: the moment it could matter.
// Nothing when no input is watched.
void ReadWatchedInput() noexcept;

enum class WaitEnd { Ready, Stopped, TimedOut };

// Waits until `fd` is ready for `events` (or has an error or a hangup to report), a stop request
// or a hangup of the terminal is pending, or `timeoutMs` has passed (-1: no limit). A stop
// request that is already pending ends it at once. Not for signal handlers.
WaitEnd WaitStoppably(int fd, short events, int timeoutMs);

// --- signals

// The terminal's own handlers for a suspend (SIGTSTP), a continue (SIGCONT) and a resize
// (SIGWINCH); any may be null.
struct TerminalSignalHandlers {
  void (*suspend)(int) = nullptr;
  void (*resume)(int) = nullptr;
  void (*resize)(int) = nullptr;
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT raise the stop request; SIGHUP also records the hangup. The
// signals that end the process run the exit actions and then take their default action (one
// that the process inherited as ignored stays ignored). What was installed before is kept, and
// put back by RestoreSignals. A run catches them once, at its start, and keeps them until it
// exits, so that no signal arriving at the very end can kill it.
void CatchSignals(const TerminalSignalHandlers& terminal = {});
void RestoreSignals() noexcept;
// Whether CatchSignals is in force.
bool SignalsCaught() noexcept;

// Unblocks `signal` and raises it with the action it had before CatchSignals (its default one,
// as a rule). For a fatal signal, this ends the process.
void RaiseWithPreviousAction(int signal) noexcept;

// Ends the process by the first stop signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) caught since
// CatchSignals, with that signal's default action, so that whoever waits for it (a shell running
// a loop) learns that it was stopped by the signal, as when the signal had ended it directly.
// Only once every clean-up is done. Returns when no stop signal was caught, and always on a host
// whose stops are no signals.
void EndByStopSignal() noexcept;

}  // namespace typestik
