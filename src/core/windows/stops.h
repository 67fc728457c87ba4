// The stops and the waits of core/stops.h as the Windows host's code sees them: the wake-up of
// waits is an event (a HANDLE) that WakeWaits sets, for a wait to wait on beside what it waits
// for; the console's input is watched for the stop key by every stoppable wait (WaitForHandle,
// the counterpart of a POSIX wait for a descriptor) and by ReadWatchedInput; and a close of the
// console window (a logoff, a shutdown) is told apart from the other stops, since the system ends
// the process soon after it.
//
// Ctrl+Break reaches the program as a control event (CTRL_BREAK_EVENT), and also, or only (under
// wine, or when another program writes the console's input), as a key record of VK_CANCEL in the
// console's input. The console device sees that record among the keys it reads; everywhere else
// (a wait for a pipe or a device, the console read as a file, the check points outside the key
// waits) the record is looked for here, in the records that wait, without taking any other.
#pragma once

#include <cstdint>

#include "core/stops.h"

namespace typestik {

// The stop key as a console input record holds it: a key record of VK_CANCEL (Ctrl+Break),
// pressed, whatever else the record holds. The one rule of both readers of the console's input,
// the console device's keys and the look for the stop key here.
inline constexpr std::uint16_t stopKeyVirtualKey = 0x03;  // VK_CANCEL
constexpr bool IsStopKeyRecord(bool keyDown, std::uint16_t virtualKey) noexcept {
  return keyDown && virtualKey == stopKeyVirtualKey;
}

// The wake event. Made on first use; never closed.
void* WakeEvent() noexcept;

// What ended a wait for a handle.
enum class HandleWait { Signalled, Woken, TimedOut, Failed };

// Waits until `handle` (a HANDLE) is signalled or a wait is woken (WakeWaits: a stop, as a rule),
// for `timeoutMs` at most (-1: no limit). Where no wake event could be made, the wait is cut to a
// tenth of a second, so that a caller that looks at its flags in a loop sees a stop soon all the
// same.
HandleWait WaitForHandleOrWake(void* handle, int timeoutMs) noexcept;

// Whether the stop key waits in the console input `input` (a HANDLE; null: the process's own
// console, when it has one), looked at without waiting. When it does, it is taken out with the
// records before it (keys typed ahead, which a stop discards anyway) and the stop request is
// raised; every other record stays where it is, for whoever reads the console.
bool TakeStopKey(void* input) noexcept;

// Waits until `handle` (a HANDLE; null: none, a pause) is signalled, unless a stop request or a
// hangup comes first or the stop key is typed into the console (a pending one ends it at once),
// for `timeoutMs` at most (-1: no limit). For the file services' waits for a pipe's or a device's
// transfer. Not for the control handler.
WaitEnd WaitForHandle(void* handle, int timeoutMs);

// Whether a close, logoff or shutdown event has arrived: the process is about to be ended.
bool CloseEventArrived() noexcept;

// The end of the program has run (the console given back, the files closed), or a new run starts:
// the control handler lets the program's own thread run the end after a close event, for a
// while, before it runs the exit stack's urgent undo itself and lets the system end the process.
void NoteEndHasRun(bool run) noexcept;

}  // namespace typestik
