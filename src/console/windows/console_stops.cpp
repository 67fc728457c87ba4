// The Windows console device and the process's ways out: the stop requests it watches, and the
// exit actions that give the console back on a crash, abort(), exit() or a close event. The
// control handler itself is the core's (core/windows/host_signals.cpp).
#include <windows.h>

#include "console/windows/console_device.h"
#include "core/host_signals.h"
#include "core/windows/wake_event.h"

namespace typestik {

namespace {

// The device the exit actions serve: the one made last.
std::atomic<WindowsConsoleDevice*> activeDevice{nullptr};

// The process's exit actions (a crash, abort(), exit(), a close event) give the console back.
void RestoreActiveDevice() noexcept {
  if (WindowsConsoleDevice* device = activeDevice.load()) device->RestoreAfterCrash();
}

}  // namespace

// The device is made the one the exit actions serve before anything of the console is changed.
void WindowsConsoleDevice::CatchStops() {
  ForgetStopRequests();
  activeDevice.store(this);
  // The process's control handler, crash filter and abort handler (core/host_signals.h): caught
  // for the whole process (by a script, say) they stay; otherwise the device holds them until it
  // goes.
  if (!SignalsCaught()) {
    CatchSignals();
    ownsSignals_ = true;
  }
  NoteEndHasRun(false);
  exitActionSlot_ = AddExitAction(&RestoreActiveDevice);
}

// The control handler stays until the destruction: a Ctrl+Break meanwhile ends the wait for a
// key before the window closes instead of the process.
void WindowsConsoleDevice::EndStops() {
  WindowsConsoleDevice* self = this;
  activeDevice.compare_exchange_strong(self, nullptr);
  WatchStopRequests(nullptr);
  ForgetStopRequests();
  NoteEndHasRun(true);
}

void WindowsConsoleDevice::ReleaseStops() {
  RemoveExitAction(exitActionSlot_);
  if (ownsSignals_) RestoreSignals();
}

bool WindowsConsoleDevice::consoleClosing() const noexcept {
  return CloseEventArrived();
}

bool WindowsConsoleDevice::StopPending() const noexcept {
  return StopRequestPending();
}

void WindowsConsoleDevice::RestoreAfterCrash() noexcept {
  if (restored_.exchange(true)) return;
  SetConsoleMode(input_, savedInputMode_);
  SetConsoleMode(output_, savedOutputMode_);
  const CONSOLE_CURSOR_INFO cursor{savedCursorSize_, savedCursorVisible_ ? TRUE : FALSE};
  SetConsoleCursorInfo(output_, &cursor);
}

}  // namespace typestik
