// The Windows console as the console's device. PLACEHOLDER of the build skeleton: refuses, as
// without a console, until the device is written.
#include "console/host_console.h"

namespace typestik {

std::unique_ptr<ConsoleDevice> OpenHostConsole() {
  throw ConsoleRefused("typestik: no console to run on");
}

void KeepEndingReadable(ConsoleDevice&) {}

}  // namespace typestik
