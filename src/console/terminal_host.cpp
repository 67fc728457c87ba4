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

// The terminal's own signal keys are off while typestik runs: Ctrl+\ is read as the stop key.
std::string_view StopKeyName() noexcept { return "Ctrl+\\"; }

// The arguments come as the terminal's locale gives them, UTF-8 as a rule.
void TakeHostArguments(int&, char**&) {}

// The terminal outlives the program: the ending stays on it.
void KeepEndingReadable(ConsoleDevice&) {}

}  // namespace typestik
