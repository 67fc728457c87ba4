// The stop request, the wake-up of waits and the ways the process ends, on Windows.
//
// Windows has no signals to catch but the C runtime's SIGABRT: Ctrl+C, Ctrl+Break, a closed
// console window, a logoff and a shutdown reach a console control handler, on a thread the
// system makes for each; a crash reaches the unhandled exception filter. CatchSignals installs
// both: each control event raises the stop request (a closed window, a logoff or a shutdown also
// counts as the hangup), and a crash or abort() runs the exit actions before the process ends.
// The wake-up is an event rather than a descriptor (windows_wake_event.h).
#include <windows.h>

#include <csignal>

#include "core/host_signals.h"
#include "core/windows_wake_event.h"

namespace typestik {
namespace {

constexpr int maxExitActions = 4;

std::atomic<std::atomic<bool>*> watchedFlag{nullptr};
std::atomic<bool> stopBeforeWatch{false};
std::atomic<bool> hungUp{false};
std::atomic<ExitAction> exitActions[maxExitActions];

bool caught = false;
LPTOP_LEVEL_EXCEPTION_FILTER filterBefore = nullptr;
void (*abortHandlerBefore)(int) = SIG_DFL;

BOOL WINAPI OnControlEvent(DWORD event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      hungUp.store(true);
      [[fallthrough]];
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RaiseStopRequest();
      return TRUE;
    default:
      return FALSE;
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  RunExitActions();
  return filterBefore != nullptr ? filterBefore(exception) : EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int signal) {
  RunExitActions();
  RaiseWithPreviousAction(signal);
}

}  // namespace

void RaiseStopRequest() noexcept {
  if (std::atomic<bool>* flag = watchedFlag.load()) {
    flag->store(true);
  } else {
    stopBeforeWatch.store(true);
  }
  WakeWaits();
}

void WatchStopRequests(std::atomic<bool>* flag) noexcept {
  watchedFlag.store(flag);
  if (flag != nullptr && stopBeforeWatch.exchange(false)) flag->store(true);
}

bool StopRequestPending() noexcept {
  std::atomic<bool>* flag = watchedFlag.load();
  return (flag != nullptr && flag->load()) || stopBeforeWatch.load();
}

void ForgetStopRequests() noexcept {
  stopBeforeWatch.store(false);
  hungUp.store(false);
}

bool HangupArrived() noexcept {
  return hungUp.load();
}

// Waits on Windows wait for the wake event, not for a descriptor.
int WakeDescriptor() noexcept {
  return -1;
}

void* WakeEvent() noexcept {
  // Auto-reset: each wake-up ends one wait, which then looks at the flags that concern it.
  static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

void WakeWaits() noexcept {
  if (HANDLE event = WakeEvent()) SetEvent(event);
}

void DrainWake() noexcept {
  if (HANDLE event = WakeEvent()) ResetEvent(event);
}

void CatchSignals(void (*)(int), void (*)(int)) {
  if (caught) RestoreSignals();
  WakeEvent();
  SetConsoleCtrlHandler(&OnControlEvent, TRUE);
  filterBefore = SetUnhandledExceptionFilter(&OnUnhandledException);
  abortHandlerBefore = std::signal(SIGABRT, &OnAbort);
  if (abortHandlerBefore == SIG_ERR) abortHandlerBefore = SIG_DFL;
  caught = true;
}

void RestoreSignals() noexcept {
  if (!caught) return;
  SetConsoleCtrlHandler(&OnControlEvent, FALSE);
  SetUnhandledExceptionFilter(filterBefore);
  std::signal(SIGABRT, abortHandlerBefore);
  filterBefore = nullptr;
  caught = false;
}

bool SignalsCaught() noexcept {
  return caught;
}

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
    if (ExitAction action = exitActions[i].exchange(nullptr)) action();
  }
}

void RaiseWithPreviousAction(int signal) noexcept {
  std::signal(signal, signal == SIGABRT ? abortHandlerBefore : SIG_DFL);
  std::raise(signal);
}

}  // namespace typestik
