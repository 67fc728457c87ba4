// The stop request, the wake-up of waits and the ways the process ends, on Windows.
//
// Windows has no signals to catch but the C runtime's SIGABRT: Ctrl+C, Ctrl+Break, a closed
// console window, a logoff and a shutdown reach a console control handler, on a thread the
// system makes for each; a crash reaches the unhandled exception filter. CatchWaysOut installs
// the process's one control handler, its one filter and its abort handler, for the console
// device and the file services alike: each control event raises the stop request (a closed
// window, a logoff or a shutdown also counts as the hangup), and a crash and abort() (an uncaught
// throw too) run the exit stack's urgent undo before the process ends (exit() runs it through the
// exit stack itself). After a close the system ends the process once the handler returns, so the
// handler first gives the program's own thread the time to run the end, and then runs the urgent
// undo itself. The wake-up is an event rather than a descriptor (windows/stops.h).
#include <windows.h>

#include <atomic>
#include <csignal>

#include "core/exit_stack.h"
#include "core/windows/stops.h"

namespace typestik {
namespace {

// How long the control handler lets the program's end run after a close, a logoff or a shutdown;
// the system ends the process 5 s after the event at the latest.
constexpr DWORD closeWaitMs = 4000;

bool caught = false;
LPTOP_LEVEL_EXCEPTION_FILTER filterBefore = nullptr;
void (*abortHandlerBefore)(int) = SIG_DFL;
std::atomic<bool> closeArrived{false};

// Manual-reset: set once the end of the program has run. Made before the handler is installed.
HANDLE EndedEvent() noexcept {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnControlEvent(DWORD event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      closeArrived.store(true);
      RaiseHangup();
      if (HANDLE ended = EndedEvent()) WaitForSingleObject(ended, closeWaitMs);
      RunUrgentExitSteps();
      return TRUE;
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RaiseStopRequest();
      return TRUE;
    default:
      return FALSE;
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  RunUrgentExitSteps();
  return filterBefore != nullptr ? filterBefore(exception) : EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int signal) {
  RunUrgentExitSteps();
  std::signal(signal, abortHandlerBefore);
  std::raise(signal);
}

}  // namespace

void* WakeEvent() noexcept {
  // Auto-reset: each wake-up ends one wait, which then looks at the flags that concern it.
  static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

void WakeWaits() noexcept {
  if (HANDLE event = WakeEvent()) SetEvent(event);
}

HandleWait WaitForHandleOrWake(void* handle, int timeoutMs) noexcept {
  constexpr DWORD slice = 100;
  const HANDLE wake = WakeEvent();
  const HANDLE waits[2] = {handle, wake};
  DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  if (wake == nullptr && wait > slice) wait = slice;
  switch (WaitForMultipleObjects(wake != nullptr ? 2 : 1, waits, FALSE, wait)) {
    case WAIT_OBJECT_0:
      return HandleWait::Signalled;
    case WAIT_OBJECT_0 + 1:
      return HandleWait::Woken;
    case WAIT_TIMEOUT:
      return HandleWait::TimedOut;
    default:
      return HandleWait::Failed;
  }
}

bool CloseEventArrived() noexcept {
  return closeArrived.load();
}

void NoteEndHasRun(bool run) noexcept {
  if (HANDLE ended = EndedEvent()) run ? SetEvent(ended) : ResetEvent(ended);
}

// Ctrl+Break arrives as a console control event, which raises the stop request at once.
void ReadWatchedInput() noexcept {}

WaitEnd PauseUnlessStopped(int timeoutMs) {
  if (StopRequestPending() || HangupArrived()) return WaitEnd::Stopped;
  HANDLE event = WakeEvent();
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  const DWORD woken = event != nullptr ? WaitForSingleObject(event, wait) : (Sleep(wait), WAIT_TIMEOUT);
  if (StopRequestPending() || HangupArrived()) return WaitEnd::Stopped;
  return woken == WAIT_TIMEOUT ? WaitEnd::TimedOut : WaitEnd::Ready;
}

void CatchWaysOut() {
  if (caught) ReleaseWaysOut();
  WakeEvent();
  NoteEndHasRun(false);
  // A stack overflow is reported on the thread whose stack is used up: room for the filter.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  SetConsoleCtrlHandler(&OnControlEvent, TRUE);
  filterBefore = SetUnhandledExceptionFilter(&OnUnhandledException);
  abortHandlerBefore = std::signal(SIGABRT, &OnAbort);
  if (abortHandlerBefore == SIG_ERR) abortHandlerBefore = SIG_DFL;
  caught = true;
}

void ReleaseWaysOut() noexcept {
  if (!caught) return;
  SetConsoleCtrlHandler(&OnControlEvent, FALSE);
  SetUnhandledExceptionFilter(filterBefore);
  std::signal(SIGABRT, abortHandlerBefore);
  filterBefore = nullptr;
  caught = false;
}

bool WaysOutCaught() noexcept {
  return caught;
}

// A stop here is a console control event, not a signal: the exit status tells it (130).
void EndByStop() noexcept {}

}  // namespace typestik
