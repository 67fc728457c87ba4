// The whole life of one run: banner and menu, the two names, the two opens, the letter dialogue,
// the relabelling pass, and the endings.
#pragma once

#include "console/device.h"

namespace typestik {

// Runs the flow from its first statement. It never returns: every way out ends the program
// (ProgramEnded is thrown).
[[noreturn]] void ProgramFlow();

// One run of the program on `device`: connects the console and the file table to it, starts the
// program and the console, and runs the flow. It never returns: ProgramEnded is thrown at the end.
[[noreturn]] void RunProgram(ConsoleDevice& device);

}  // namespace typestik
