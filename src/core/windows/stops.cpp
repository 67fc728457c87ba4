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
#include <iterator>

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

// The console's input as the watch of the stop key reads it: a handle of its own, opened once;
// null without a console.
HANDLE WatchedConsoleInput() noexcept {
  static const HANDLE input = [] {
    HANDLE opened = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    DWORD mode = 0;
    if (opened != INVALID_HANDLE_VALUE && !GetConsoleMode(opened, &mode)) {
      CloseHandle(opened);
      opened = INVALID_HANDLE_VALUE;
    }
    return opened == INVALID_HANDLE_VALUE ? nullptr : opened;
  }();
  return input;
}

enum class RecordsWaiting { None, Some, StopKey };

// What waits in a console's input: nothing, records that stay for the console's reader, or the
// stop key (a VK_CANCEL key pressed), which is taken out with the records before it. Only the
// program's own thread looks.
RecordsWaiting LookForStopKey(HANDLE input) noexcept {
  static INPUT_RECORD records[512];
  DWORD waiting = 0;
  if (!PeekConsoleInputW(input, records, static_cast<DWORD>(std::size(records)), &waiting)) {
    return RecordsWaiting::None;
  }
  for (DWORD i = 0; i < waiting; ++i) {
    if (records[i].EventType == KEY_EVENT &&
        IsStopKeyRecord(records[i].Event.KeyEvent.bKeyDown != FALSE,
                        records[i].Event.KeyEvent.wVirtualKeyCode)) {
      DWORD taken = 0;
      ReadConsoleInputW(input, records, i + 1, &taken);
      return RecordsWaiting::StopKey;
    }
  }
  return waiting > 0 ? RecordsWaiting::Some : RecordsWaiting::None;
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

bool TakeStopKey(void* input) noexcept {
  const HANDLE console = input != nullptr ? static_cast<HANDLE>(input) : WatchedConsoleInput();
  if (console == nullptr || LookForStopKey(console) != RecordsWaiting::StopKey) return false;
  RaiseStopRequest();
  return true;
}

// The control event raises the stop request by itself; the stop key's record is looked for in
// the console's input.
void ReadWatchedInput() noexcept {
  TakeStopKey(nullptr);
}

WaitEnd WaitForHandle(void* handle, int timeoutMs) {
  // Records that stay for the console's reader keep its input signalled, so that it cannot be
  // waited on: the flags and the input are then looked at again after a short time. Otherwise
  // the time limit is for a wake-up that another wait took first.
  constexpr DWORD busyInputMs = 20;
  constexpr DWORD sliceMs = 100;
  const ULONGLONG deadline = timeoutMs < 0 ? 0 : GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    if (StopRequestPending() || HangupArrived()) return WaitEnd::Stopped;
    const HANDLE input = WatchedConsoleInput();
    const RecordsWaiting records = input != nullptr ? LookForStopKey(input) : RecordsWaiting::None;
    if (records == RecordsWaiting::StopKey) {
      RaiseStopRequest();
      continue;
    }
    DWORD wait = records == RecordsWaiting::Some ? busyInputMs : sliceMs;
    if (timeoutMs >= 0) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return WaitEnd::TimedOut;
      if (deadline - now < wait) wait = static_cast<DWORD>(deadline - now);
    }
    HANDLE waits[3];
    DWORD count = 0;
    if (handle != nullptr) waits[count++] = static_cast<HANDLE>(handle);
    if (HANDLE wake = WakeEvent()) waits[count++] = wake;
    if (input != nullptr && records == RecordsWaiting::None) waits[count++] = input;
    const DWORD woke = count > 0 ? WaitForMultipleObjects(count, waits, FALSE, wait)
                                 : (Sleep(wait), WAIT_TIMEOUT);
    if (handle != nullptr && woke == WAIT_OBJECT_0) return WaitEnd::Ready;
    if (woke == WAIT_FAILED) Sleep(busyInputMs);
  }
}

WaitEnd PauseUnlessStopped(int timeoutMs) {
  return WaitForHandle(nullptr, timeoutMs);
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
