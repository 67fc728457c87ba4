// The stop request as the host delivers it, the wake-up of waits, and the process's ways out.
//
// Whatever stands for Ctrl+Break on a host (a signal, a console control event, the stop key seen
// by a keyboard reader, a terminal or a console window that goes away) raises the stop request
// here. It sets the flag that is watched (the console's `stopRequested`, or a script's own) and
// wakes every wait, so that a key wait or a wait for a slow device acts on it at once. None of
// this needs a terminal: a run without one is stopped the same way.
//
// CatchWaysOut makes every way out that does not pass through the end of the program (a signal
// or a crash that ends the process, on Windows an abort or a closed window) run the urgent undo
// of the exit stack (core/exit_stack.h) first.
//
// How a host waits for its own objects beside a stop (a descriptor, a handle) is the host's:
// core/posix/stops.h and core/windows/stops.h.
//
// Everything marked async-signal-safe may be called from a signal handler or from any thread.
#pragma once

#include <atomic>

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
// Whether the terminal (or the console window) is gone. Async-signal-safe.
bool HangupArrived() noexcept;

// --- waking and waiting

// Wakes every wait of the program, which then looks at the flags that concern it.
// Async-signal-safe.
void WakeWaits() noexcept;

// Reads the keyboard that every stoppable wait watches (a terminal's, where the stop key is a
// byte typed among the others; a console's, where it is a key record among the others), without
// waiting, so that a stop key typed there is seen at a check point outside the waits (in the
// pass, in an ending) as a stop signal is: the moment it could matter. Nothing where no keyboard
// is watched.
void ReadWatchedInput() noexcept;

enum class WaitEnd { Ready, Stopped, TimedOut };

// Waits `timeoutMs` (-1: no limit) unless a stop request or a hangup comes first; one already
// pending ends it at once. For a wait that tries something again after a while (an open that a
// FIFO refuses until it has a reader). Not for signal handlers.
WaitEnd PauseUnlessStopped(int timeoutMs);

// --- the ways out

// From now on the stops of the host raise the stop request (SIGINT, SIGTERM, SIGHUP and SIGQUIT;
// Ctrl+C, Ctrl+Break and a closed console window), and every way out that ends the process
// without the end of the program runs the exit stack's urgent undo first. What was installed
// before is kept, and put back by ReleaseWaysOut. A run catches them once, at its start, and
// keeps them until it exits, so that no stop arriving at the very end can kill it.
void CatchWaysOut();
void ReleaseWaysOut() noexcept;
// Whether CatchWaysOut is in force.
bool WaysOutCaught() noexcept;

// Ends the process the way the first stop since CatchWaysOut would have ended it, had it been
// left alone: by that stop signal with its default action, so that whoever waits for the process
// (a shell running a loop) learns that it was stopped. Only once every clean-up is done. Returns
// when no stop came, and always on a host whose stops are no signals (its exit status tells).
void EndByStop() noexcept;

}  // namespace typestik
