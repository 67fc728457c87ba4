// The host console of the Windows build: the console attached to the process.
#include <windows.h>

#include <string>
#include <vector>

#include "console/host_console.h"
#include "console/windows/console_device.h"

// The C runtime's parse of the wide-character command line, by the same rules as main's.
struct RuntimeStartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                              RuntimeStartupInfo* startup);

namespace typestik {

std::unique_ptr<ConsoleDevice> OpenHostConsole() {
  return WindowsConsoleDevice::OpenProcessConsole();
}

std::string_view StopKeyName() noexcept { return "Ctrl+Break"; }

void TakeHostArguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  RuntimeStartupInfo startup{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup) < 0 || wide == nullptr) return;
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  arguments.assign(static_cast<std::size_t>(count), std::string());
  for (int i = 0; i < count; ++i) {
    std::string& argument = arguments[static_cast<std::size_t>(i)];
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) continue;
    argument.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), length, nullptr, nullptr);
    argument.resize(static_cast<std::size_t>(length - 1));  // without the NUL
  }
  pointers.clear();
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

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
