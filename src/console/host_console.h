// The console of the host typestik runs on, whichever the build picked: the controlling terminal
// on Linux (posix/terminal_device.h, through posix/host_console.cpp), the process's console on
// Windows (windows/console_device.h, through windows/host_console.cpp). main asks for it by these names only, so that it holds nothing of
// either host.
#pragma once

#include <memory>
#include <stdexcept>
#include <string_view>

#include "console/device.h"

namespace typestik {

// The host has no console that typestik can run on; what() is the line for standard error,
// after which typestik exits with status 1.
class ConsoleRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes over the host's console. Throws ConsoleRefused.
std::unique_ptr<ConsoleDevice> OpenHostConsole();

// The name of the key that stops typestik, as the host's keyboard has it ("Ctrl+\\" on a
// terminal, "Ctrl+Break" on the Windows console): the help names it.
std::string_view StopKeyName() noexcept;

// The program's arguments as UTF-8, which the script mode takes them in. On Windows they are
// taken from the wide-character command line (main's own hold them in the ANSI code page there,
// where a character it lacks is lost); elsewhere they stay as given. Called first thing in main.
void TakeHostArguments(int& argc, char**& argv);

// What the help calls the host's console ("terminal" on Linux, "console" on Windows), and the
// ways a run without one is stopped there, after "stopped by" in the line of status 130 (more
// lines of the status's text may follow).
std::string_view ConsoleName() noexcept;
std::string_view StopsNamed() noexcept;

// Called once the program has ended and the console is given back, just before the process
// exits. Where the console would vanish with the program (a Windows console window opened for
// typestik alone, by a double click), it waits until its user has read the ending; elsewhere it
// does nothing.
void KeepEndingReadable(ConsoleDevice& console);

}  // namespace typestik
