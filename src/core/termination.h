// The fresh state at start, the unhandled-error report and the end of the program.
//
// The end of the program undoes what the console (the tone, the screen, the keyboard hook) and
// the file table (every open file) took over, which sit above the core: each pushes its steps on
// the exit stack (core/exit_stack.h) when it starts, and the end runs them. The report and the
// check points need a few more things of the console and the file table, which they hand the
// core through EndOfProgramHooks when they start, so the core calls nothing above it by name. A
// hook that has not been filled in is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace typestik {

struct EndOfProgramHooks {
  // Console: whether a stop request is pending, clearing it and the type-ahead when it is.
  bool (*takeStopRequest)() = nullptr;
  // Console, before the report: let a sounding tone finish, silence the speaker.
  void (*finishTones)() = nullptr;
  // Console: the cells of the report and the line end before it.
  void (*putCells)(const std::uint8_t* bytes, std::size_t length) = nullptr;
  void (*endScreenLine)() = nullptr;
  // File table: hand every byte that the file writers have gathered to the system, raising a
  // failure as the error of the write it belongs to. Run before anything is shown or the program
  // ends, so that nothing observable ever runs ahead of the files.
  void (*settlePendingOutput)() = nullptr;
};

extern EndOfProgramHooks endOfProgramHooks;

// Thrown by EndProgram once the end has run; main catches it and exits with status 0.
struct ProgramEnded {};

// Whether the process has the memory to start: every failure and every end of the program is
// carried by an exception, and with no memory left even for those a run could only abort. Asked
// once, before the run takes anything over; it allocates nothing that it keeps.
bool MemoryToStart() noexcept;

// The fresh state: a pending stop request ends the program at once; otherwise no trap target,
// no error, location 0. Text variables are the flow's, and start empty when it makes them.
void StartProgram();

// Runs the settle hook, if any. The console calls it before every screen operation and key wait.
void SettlePendingOutput();

// Shows the unhandled-error report for the error in `errorTrap` and ends the program.
[[noreturn]] void ReportUnhandledError();

// The report's text for the error in `errorTrap`: "Error 7 at pgm-ctr: 25", say.
std::string UnhandledErrorText();

// Whether the report has been shown since StartProgram.
bool UnhandledErrorReported() noexcept;

// Runs the orderly undo of the exit stack (in a run of the program: lets the tone finish, closes
// every file newest first ignoring failures, gives the display back), and ends with status 0 by
// throwing ProgramEnded. Never returns.
[[noreturn]] void EndProgram();

// A wait for a slow file or device ended by a stop request or a hangup: the end that a stop at a
// check point makes (the request cleared, the keys typed ahead discarded, EndProgram).
[[noreturn]] void EndProgramForStop();

// Whether a stop request also ends the relabelling pass, at its own check point between records.
// A run without a screen (the script mode) has no check point until the pass is over, which on a
// catalog of gigabytes is seconds away; the dialogue keeps the pass running to its end.
void SetStopEndsPass(bool ends) noexcept;

// The pass's check point: when a stop ends the pass and one is pending, the end of a stop
// (EndProgramForStop). Cheap enough for every load of the source.
void CheckStopInPass();

}  // namespace typestik
