// The Windows console device and the process's ways out: the stop requests it watches, and the
// exit actions that give the console back on a crash, abort(), exit() or a close event. The
// control handler itself is the core's (core/windows/host_signals.cpp).
#include <windows.h>

#include "console/windows/console_device.h"
#include "console/windows/console_internals.h"
#include "core/host_signals.h"
#include "core/windows/wake_event.h"

namespace typestik {

namespace windows_console {

std::atomic<WindowsConsoleDevice*> activeDevice{nullptr};

void RestoreActiveDevice() noexcept {
  if (WindowsConsoleDevice* device = activeDevice.load()) device->RestoreAfterCrash();
}

}  // namespace windows_console

bool WindowsConsoleDevice::consoleClosing() const noexcept {
  return CloseEventArrived();
}

bool WindowsConsoleDevice::StopPending() const noexcept {
  return StopRequestPending();
}

void WindowsConsoleDevice::WatchBreakKey(std::atomic<bool>& flag) {
  watchedFlag_ = &flag;
  WatchStopRequests(&flag);
}

void WindowsConsoleDevice::RestoreAfterCrash() noexcept {
  if (restored_.exchange(true)) return;
  SetConsoleMode(input_, savedInputMode_);
  SetConsoleMode(output_, savedOutputMode_);
  const CONSOLE_CURSOR_INFO cursor{savedCursorSize_, savedCursorVisible_ ? TRUE : FALSE};
  SetConsoleCursorInfo(output_, &cursor);
}

}  // namespace typestik
