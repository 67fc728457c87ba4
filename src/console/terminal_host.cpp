// The host console of the Linux build: the controlling terminal.
#include "console/host_console.h"
#include "console/terminal_device.h"

namespace typestik {

std::unique_ptr<ConsoleDevice> OpenHostConsole() {
  try {
    return TerminalDevice::OpenHostTerminal();
  } catch (const TerminalRefused& refused) {
    throw ConsoleRefused(refused.what());
  }
}

// The terminal outlives the program: the ending stays on it.
void KeepEndingReadable(ConsoleDevice&) {}

}  // namespace typestik
