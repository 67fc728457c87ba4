// The host console of the Windows build: the console attached to the process.
#include "console/host_console.h"
#include "console/windows_console_device.h"

namespace typestik {

std::unique_ptr<ConsoleDevice> OpenHostConsole() {
  return WindowsConsoleDevice::OpenProcessConsole();
}

std::string_view StopKeyName() noexcept { return "Ctrl+Break"; }

std::string_view ConsoleName() noexcept { return "console"; }

// The console's control events: Ctrl+C and Ctrl+Break, and its window closed (or the session
// ended).
std::string_view StopsNamed() noexcept { return "Ctrl+C or Ctrl+Break, or its window closed"; }

// A console window opened for typestik alone (by a double click) closes with it: the ending is
// left on the screen until a key is pressed.
void KeepEndingReadable(ConsoleDevice& console) {
  static_cast<WindowsConsoleDevice&>(console).WaitForKeyBeforeClosing();
}

}  // namespace typestik
