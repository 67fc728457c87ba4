// The whole life of one run: banner and menu, the two names, the two opens, the letter dialogue,
// the relabelling pass, and the endings.
#pragma once

namespace typestik {

// Runs the flow from its first statement. It never returns: every way out ends the program
// (ProgramEnded is thrown).
[[noreturn]] void ProgramFlow();

}  // namespace typestik
