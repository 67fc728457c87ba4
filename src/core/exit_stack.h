// What is to be undone before the program ends: one list, newest first, on every way out.
//
// Whatever the program takes over pushes a step here when it takes it (the console's display and
// its tones, the file table, the terminal or console device, a terminal read as the source
// catalog, the temporary file of a new catalog written over its own source) and drops it once it
// has been given back. A step undoes in one of two ways, or both:
//
//   orderly  run by the end of the program (EndProgram), on the program's own thread: it may wait
//            (for a tone), write (the screen's last cells, the files) and fail.
//   urgent   run on every other way out: a signal or a crash that ends the process, exit(), and on
//            Windows an abort, an unhandled exception and a closed console window. It must be
//            async-signal-safe: nothing allocated, nothing locked, nothing waited for.
//
// Both runs take the steps newest first, so that what was taken last is given back first: at the
// end the tones are let finish, then the files are closed, then the display is given back; after
// a crash the temporary file and a source terminal go before the terminal of the dialogue. The
// end of the program runs once in a run (EndProgram sees to it), and leaves the steps on the list
// for their owners, who stay connected to the next run; the urgent run takes every step off as it
// runs it, so that nothing is undone twice.
//
// Pushing and dropping are for the program's own thread; the urgent run may come from a signal
// handler on it or from another thread (a console control handler).
#pragma once

namespace typestik {

struct ExitStep {
  void (*orderly)() = nullptr;
  void (*urgent)() noexcept = nullptr;
};

// Puts `step` on top of the list; a step already on it moves to the top (it has been taken over
// anew). The step must outlive its place on the list: a static one, as a rule. Holds a few
// dozen steps; the program pushes at most six.
void PushExitStep(const ExitStep& step) noexcept;
// Takes `step` off the list without running it: what it undoes has been given back.
void DropExitStep(const ExitStep& step) noexcept;

// The end of the program: runs the orderly undo of every step that has one, newest first. The
// steps stay on the list.
void RunOrderlyExitSteps();
// Every other way out: runs the urgent undo of every step that has one, newest first, taking
// every step off the list. Async-signal-safe.
void RunUrgentExitSteps() noexcept;

}  // namespace typestik
