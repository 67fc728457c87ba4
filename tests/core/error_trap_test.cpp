/*
 * Checks how a raised error is decided: diverted to the armed trap's target, or reported on the
 * screen with the program ended. The fixture connects recording hooks and exit steps to the core
 * before each test and removes them afterwards. A test then raises an error and compares the
 * exception that came out with the text and steps in the shared recorder and the fields of the
 * global errorTrap.
 */
#include "core/error_trap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exit_stack.h"
#include "core/termination.h"

namespace typestik {
namespace {

// Differs from the -1 and 0 that Outcome returns for an ended program and for a raise that came
// back.
constexpr TrapLabel someEnding = 7;

// Records what the end of the program asks of the subsystems above the core, in order. Their
// steps on the exit stack are pushed as a run pushes them: the display when the console is
// connected, the files when they are, the tones when the console starts.
struct Recorder {
  std::vector<std::string> steps;
  std::string cells;
  bool stopPending = false;
  int settles = 0;
};
Recorder recorder;

constexpr ExitStep tonesStep{.orderly = [] { recorder.steps.push_back("tones"); }};
constexpr ExitStep filesStep{.orderly = [] { recorder.steps.push_back("files"); }};
constexpr ExitStep displayStep{.orderly = [] { recorder.steps.push_back("display"); }};

// The hooks and the exit stack are global to the process, so what Connect put there is taken out
// again for the tests that follow.
void Disconnect() {
  endOfProgramHooks = EndOfProgramHooks{};
  for (const ExitStep* step : {&tonesStep, &filesStep, &displayStep}) DropExitStep(*step);
}

void Connect() {
  recorder = Recorder{};
  endOfProgramHooks = EndOfProgramHooks{};
  // Taking a request also clears it, so one pending stop ends one start.
  endOfProgramHooks.takeStopRequest = [] {
    const bool pending = recorder.stopPending;
    recorder.stopPending = false;
    return pending;
  };
  // Records the same word as tonesStep, so a reported error shows "tones" twice: once from this
  // hook and once from the exit stack.
  endOfProgramHooks.finishTones = [] { recorder.steps.push_back("tones"); };
  // The stack runs newest first, so this push order gives tones, files, display at the end.
  PushExitStep(displayStep);
  PushExitStep(filesStep);
  PushExitStep(tonesStep);
  endOfProgramHooks.putCells = [](const std::uint8_t* bytes, std::size_t n) {
    recorder.cells.append(reinterpret_cast<const char*>(bytes), n);
  };
  endOfProgramHooks.endScreenLine = [] { recorder.cells += "<EOL>"; };
  endOfProgramHooks.settlePendingOutput = [] { ++recorder.settles; };
}

class ErrorTrapTest : public ::testing::Test {
 protected:
  // The hooks go in first because StartProgram asks takeStopRequest whether to end at once.
  void SetUp() override {
    Connect();
    StartProgram();
  }
  void TearDown() override { Disconnect(); }

  // Raises and tells what came of it: the diversion's target, or -1 for the end of the program.
  static TrapLabel Outcome(ErrorNumber number, std::uint32_t location) {
    try {
      RaiseError(number, location);
    } catch (const TrapDiversion& diversion) {
      return diversion.target;
    } catch (const ProgramEnded&) {
      return -1;
    }
    ADD_FAILURE() << "RaiseError returned";
    return 0;
  }
};

TEST_F(ErrorTrapTest, NoTargetReportsWithTheLocation) {
  EXPECT_EQ(Outcome(ErrorNumber::DiskNotReady, 12), -1);
  EXPECT_EQ(recorder.cells, "<EOL>Error 71 at pgm-ctr: 12");
  EXPECT_EQ(errorTrap.lastError, 71);
  EXPECT_EQ(errorTrap.errorLocation, 12u);
}

TEST_F(ErrorTrapTest, ArmedTrapDivertsOnceAndTheNextErrorIsReported) {
  SetErrorTrap(someEnding);
  EXPECT_EQ(Outcome(ErrorNumber::FileNotFound, 5), someEnding);
  EXPECT_TRUE(errorTrap.handlerActive);
  EXPECT_TRUE(recorder.cells.empty());
  // Setting the target again does not re-arm the trap.
  SetErrorTrap(someEnding);
  // handlerActive is still set from the first error, so this one is reported although the target
  // remains.
  EXPECT_EQ(Outcome(ErrorNumber::DiskFull, 9), -1);
  EXPECT_EQ(recorder.cells, "<EOL>Error 61 at pgm-ctr: 9");
  EXPECT_EQ(errorTrap.trapTarget, someEnding);
}

TEST_F(ErrorTrapTest, InternalFailuresAreNeverTrappedAndKeepTheLocation) {
  SetErrorTrap(someEnding);
  EXPECT_EQ(Outcome(ErrorNumber::MemoryDamaged, 33), -1);
  EXPECT_FALSE(errorTrap.handlerActive);
  // The location 33 passed in is not stored. The field keeps the 0 of a fresh start, and the
  // report then leaves out the "at pgm-ctr" part.
  EXPECT_EQ(errorTrap.errorLocation, 0u);
  EXPECT_EQ(recorder.cells, "<EOL>Error 242");
}

TEST_F(ErrorTrapTest, InternalFailureShowsTheEarlierLocation) {
  SetErrorTrap(someEnding);
  EXPECT_EQ(Outcome(ErrorNumber::FileNotFound, 5), someEnding);
  recorder.cells.clear();
  EXPECT_EQ(Outcome(ErrorNumber::MemoryDamaged, 33), -1);
  EXPECT_EQ(recorder.cells, "<EOL>Error 242 at pgm-ctr: 5");
}

TEST_F(ErrorTrapTest, RaiseAtTheCurrentLocation) {
  currentLocation = 44;
  try {
    RaiseError(ErrorNumber::ReadPastEnd);
  } catch (const ProgramEnded&) {
  }
  EXPECT_EQ(recorder.cells, "<EOL>Error 62 at pgm-ctr: 44");
}

TEST_F(ErrorTrapTest, EarlierOperationsErrorIsDecidedWithItsOwnTarget) {
  SetErrorTrap(3);
  try {
    // The target passed here wins over the 3 set in the trap, and this path does not call the
    // settling hook.
    RaiseErrorOf(ErrorNumber::DiskFull, 21, someEnding);
  } catch (const TrapDiversion& diversion) {
    EXPECT_EQ(diversion.target, someEnding);
  }
  EXPECT_EQ(errorTrap.errorLocation, 21u);
  EXPECT_EQ(recorder.settles, 0);
}

TEST_F(ErrorTrapTest, PendingOutputIsSettledBeforeTheDecision) {
  // The hook raises the earlier error from inside RaiseError. Its diversion to 9 leaves before
  // ReadPastEnd is decided, so lastError is 61 and not 62.
  endOfProgramHooks.settlePendingOutput = [] { RaiseErrorOf(ErrorNumber::DiskFull, 21, 9); };
  SetErrorTrap(someEnding);
  EXPECT_EQ(Outcome(ErrorNumber::ReadPastEnd, 4), 9);
  EXPECT_EQ(errorTrap.lastError, 61);
}

TEST_F(ErrorTrapTest, EndProgramRunsItsStepsInOrderOnce) {
  EXPECT_THROW(EndProgram(), ProgramEnded);
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"tones", "files", "display"}));
  // A second end still throws but runs no step again, so the count stays at 3.
  EXPECT_THROW(EndProgram(), ProgramEnded);
  EXPECT_EQ(recorder.steps.size(), 3u);
}

TEST_F(ErrorTrapTest, ReportWaitsForTheToneBeforeTheLineEnd) {
  EXPECT_EQ(Outcome(ErrorNumber::BadArgument, 0), -1);
  EXPECT_EQ(recorder.cells, "<EOL>Error 5");
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"tones", "tones", "files", "display"}));
}

TEST_F(ErrorTrapTest, StartProgramEndsAtOnceOnAPendingStop) {
  // SetUp has already started the program with no stop pending; this request meets the second
  // start, which runs the exit steps but prints no report.
  recorder.stopPending = true;
  EXPECT_THROW(StartProgram(), ProgramEnded);
  EXPECT_TRUE(recorder.cells.empty());
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"tones", "files", "display"}));
}

TEST_F(ErrorTrapTest, StartProgramGivesTheFreshState) {
  SetErrorTrap(someEnding);
  // Each field gets a value unlike the fresh one, so a field that StartProgram left alone would
  // show.
  errorTrap.handlerActive = true;
  errorTrap.lastError = 53;
  errorTrap.errorLocation = 8;
  StartProgram();
  EXPECT_EQ(errorTrap.trapTarget, noTrapTarget);
  EXPECT_FALSE(errorTrap.handlerActive);
  EXPECT_EQ(errorTrap.lastError, 0);
  EXPECT_EQ(errorTrap.errorLocation, 0u);
}

}  // namespace
}  // namespace typestik
