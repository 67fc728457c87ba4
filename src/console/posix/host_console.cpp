// The host console of the Linux build: the controlling terminal.
#include "console/host_console.h"
#include "console/posix/terminal_device.h"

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

std::string_view ConsoleName() noexcept { return "terminal"; }

// Without a terminal there is no stop key: the signals that stand for it stop the run, which then
// ends by that signal, as a shell expects.
std::string_view StopsNamed() noexcept {
  return "SIGINT (ended by the signal itself, which a\n"
         "       shell shows as 128 + its number: 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT)";
}

// The terminal outlives the program: the ending stays on it.
void KeepEndingReadable(ConsoleDevice&) {}

}  // namespace typestik
