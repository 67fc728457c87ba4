// The stops and the waits of core/stops.h as the Windows host's code sees them: the wake-up of
// waits is an event (a HANDLE) that WakeWaits sets, for a wait to wait on beside what it waits
// for (WaitForHandleOrWake, the counterpart of a POSIX wait for a descriptor); and a close of the
// console window (a logoff, a shutdown) is told apart from the other stops, since the system ends
// the process soon after it.
#pragma once

#include "core/stops.h"

namespace typestik {

// The wake event. Made on first use; never closed.
void* WakeEvent() noexcept;

// What ended a wait for a handle.
enum class HandleWait { Signalled, Woken, TimedOut, Failed };

// Waits until `handle` (a HANDLE) is signalled or a wait is woken (WakeWaits: a stop, as a rule),
// for `timeoutMs` at most (-1: no limit). Where no wake event could be made, the wait is cut to a
// tenth of a second, so that a caller that looks at its flags in a loop sees a stop soon all the
// same.
HandleWait WaitForHandleOrWake(void* handle, int timeoutMs) noexcept;

// Whether a close, logoff or shutdown event has arrived: the process is about to be ended.
bool CloseEventArrived() noexcept;

// The end of the program has run (the console given back, the files closed), or a new run starts:
// the control handler lets the program's own thread run the end after a close event, for a
// while, before it runs the exit stack's urgent undo itself and lets the system end the process.
void NoteEndHasRun(bool run) noexcept;

}  // namespace typestik
