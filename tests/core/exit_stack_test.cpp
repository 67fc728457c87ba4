#include "core/exit_stack.h"

#include <gtest/gtest.h>

#include <string>

namespace typestik {
namespace {

// What the steps did, in order: a letter for an orderly undo, the same letter in upper case for
// an urgent one.
std::string done;

constexpr ExitStep a{.orderly = [] { done += 'a'; }, .urgent = []() noexcept { done += 'A'; }};
constexpr ExitStep b{.orderly = [] { done += 'b'; }};
constexpr ExitStep c{.urgent = []() noexcept { done += 'C'; }};
constexpr ExitStep d{.orderly = [] { done += 'd'; }, .urgent = []() noexcept { done += 'D'; }};

class ExitStackTest : public ::testing::Test {
 protected:
  void SetUp() override { done.clear(); }
  void TearDown() override {
    for (const ExitStep* step : {&a, &b, &c, &d}) DropExitStep(*step);
  }
};

TEST_F(ExitStackTest, TheEndRunsTheOrderlyStepsNewestFirstAndLeavesEveryStepOnTheList) {
  PushExitStep(a);
  PushExitStep(c);
  PushExitStep(b);
  RunOrderlyExitSteps();
  EXPECT_EQ(done, "ba");
  RunUrgentExitSteps();
  EXPECT_EQ(done, "baCA");
}

TEST_F(ExitStackTest, AnyOtherWayOutRunsTheUrgentStepsNewestFirstOnce) {
  PushExitStep(a);
  PushExitStep(b);
  PushExitStep(c);
  PushExitStep(d);
  RunUrgentExitSteps();
  EXPECT_EQ(done, "DCA");
  RunUrgentExitSteps();
  RunOrderlyExitSteps();
  EXPECT_EQ(done, "DCA") << "a step was run twice";
}

TEST_F(ExitStackTest, AStepTakenOverAgainMovesToTheTopAndADroppedOneIsNotRun) {
  PushExitStep(a);
  PushExitStep(d);
  PushExitStep(b);
  PushExitStep(a);
  DropExitStep(d);
  RunOrderlyExitSteps();
  EXPECT_EQ(done, "ab");
}

// A run of the program pushes its steps anew each time (the tests run it many times in one
// process): the list never fills up with the places they left.
TEST_F(ExitStackTest, StepsPushedAgainAndAgainTakeNoMoreRoom) {
  for (int run = 0; run < 1000; ++run) {
    PushExitStep(b);
    PushExitStep(d);
    PushExitStep(a);
    if (run % 3 == 0) DropExitStep(d);
  }
  PushExitStep(c);
  RunOrderlyExitSteps();
  EXPECT_EQ(done, "ab");
  RunUrgentExitSteps();
  EXPECT_EQ(done, "abCA");
}

TEST_F(ExitStackTest, AStepPushedOrDroppedWhileTheListRunsKeepsTheOthersInPlace) {
  static constexpr ExitStep dropping{.orderly = [] {
    done += 'x';
    DropExitStep(b);
    PushExitStep(c);
  }};
  PushExitStep(d);
  PushExitStep(b);
  PushExitStep(dropping);
  RunOrderlyExitSteps();
  EXPECT_EQ(done, "xd");
  RunUrgentExitSteps();
  EXPECT_EQ(done, "xdCD");
  DropExitStep(dropping);
}

}  // namespace
}  // namespace typestik
