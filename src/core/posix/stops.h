// The stops and the waits of core/stops.h as a POSIX host's code sees them: the wake-up is a
// self-pipe that a wait polls beside its own descriptor; the terminal device adds its own signals
// (suspend, continue, resize) to the ways out; and a terminal's keyboard can be watched by every
// stoppable wait, so that the stop key typed there is seen while the program waits elsewhere.
//
// Every signal whose default action ends the process runs the exit stack's urgent undo and then
// takes its default action (one that the process inherited as ignored stays ignored).
#pragma once

#include "core/stops.h"

namespace typestik {

// A descriptor that becomes readable when a wait is woken; -1 when none could be made (waits
// then poll the flags at short intervals). Made on first use; never closed.
int WakeDescriptor() noexcept;
// Empties the wake descriptor; the waiter then looks at the flags that concern it.
void DrainWake() noexcept;

// An input that every stoppable wait watches too (the terminal's keyboard, on which the stop key
// is typed), and what reads it when it is readable (ReadWatchedInput calls it too). -1 and null:
// none.
void WatchInputDuringWaits(int fd, void (*readInput)() noexcept) noexcept;

// Waits until `fd` is ready for `events` (or has an error or a hangup to report), a stop request
// or a hangup of the terminal is pending, or `timeoutMs` has passed (-1: no limit). A stop
// request that is already pending ends it at once. Not for signal handlers.
WaitEnd WaitForDescriptor(int fd, short events, int timeoutMs);

// The terminal's own handlers for a suspend (SIGTSTP), a continue (SIGCONT) and a resize
// (SIGWINCH); any may be null.
struct TerminalSignalHandlers {
  void (*suspend)(int) = nullptr;
  void (*resume)(int) = nullptr;
  void (*resize)(int) = nullptr;
};

// CatchWaysOut, with the terminal's signals caught by `terminal` as well (put back by
// ReleaseWaysOut with the others).
void CatchWaysOut(const TerminalSignalHandlers& terminal);

// Whether a stop request or a hangup is pending, or a stop signal has arrived that the signal
// handler running now holds back (its handler has not run yet). For the handlers of a suspend
// and a continue, which must not stop the process again when a stop is on its way.
// Async-signal-safe.
bool StopSignalArrived() noexcept;

}  // namespace typestik
