// The Windows console device and the process's ways out: the stop requests it watches, and its
// step on the exit stack, which gives the console back on a crash, abort(), exit() or a close
// event. The control handler itself is the core's (core/windows/stops.cpp).
#include <windows.h>

#include "console/windows/console_device.h"
#include "core/exit_stack.h"
#include "core/windows/stops.h"

namespace typestik {

namespace {

// The device the exit step serves: the one made last.
std::atomic<WindowsConsoleDevice*> activeDevice{nullptr};

void RestoreActiveDevice() noexcept {
  if (WindowsConsoleDevice* device = activeDevice.load()) device->RestoreAfterCrash();
}

// Every way out but the end of the program (a crash, abort(), exit(), a close event) gives the
// console back.
constexpr ExitStep consoleExitStep{.urgent = &RestoreActiveDevice};

}  // namespace

// The device is made the one the exit step serves before anything of the console is changed.
void WindowsConsoleDevice::CatchStops() {
  ForgetStopRequests();
  activeDevice.store(this);
  // The process's control handler, crash filter and abort handler (core/stops.h): caught for the
  // whole process (by a script, say) they stay; otherwise the device holds them until it goes.
  if (!WaysOutCaught()) {
    CatchWaysOut();
    ownsSignals_ = true;
  }
  NoteEndHasRun(false);
  PushExitStep(consoleExitStep);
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
  DropExitStep(consoleExitStep);
  if (ownsSignals_) ReleaseWaysOut();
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
