// The rules that every console device follows alike: the size a display needs and the screen it
// gives, the lines that refuse a display too small, and the reckoning of the clock and the tones.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "console/device.h"
#include "console/display_size.h"
#include "console/timer_cycles.h"

namespace typestik {
namespace {

using std::chrono::milliseconds;

struct SizeCase {
  int width, height;
  SizeRefusal refusal;
  std::uint8_t mode;
  std::uint8_t columns;
  std::uint8_t rows;
};

TEST(DisplaySize, TheWidthAndHeightAtStartGiveTheScreenOrARefusal) {
  const std::vector<SizeCase> cases = {
      {80, 25, SizeRefusal::None, textMode80, 80, 25},
      {200, 50, SizeRefusal::None, textMode80, 80, 50},
      {79, 25, SizeRefusal::None, textMode40, 40, 25},
      {40, 25, SizeRefusal::None, textMode40, 40, 25},
      {80, 2, SizeRefusal::None, textMode80, 80, 2},
      {80, 255, SizeRefusal::None, textMode80, 80, 255},
      {80, 300, SizeRefusal::None, textMode80, 80, 255},
      {39, 25, SizeRefusal::TooNarrow, 0, 0, 0},
      {0, 25, SizeRefusal::TooNarrow, 0, 0, 0},
      {80, 1, SizeRefusal::TooShort, 0, 0, 0},
      {39, 1, SizeRefusal::TooNarrow, 0, 0, 0},  // the width is looked at first
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(RefusalOfSize(c.width, c.height), c.refusal);
    if (c.refusal != SizeRefusal::None) continue;
    EXPECT_EQ(TextModeOfWidth(c.width), c.mode);
    EXPECT_EQ(ColumnsOfMode(TextModeOfWidth(c.width)), c.columns);
    EXPECT_EQ(ScreenRowsOfHeight(c.height), c.rows);
  }
}

TEST(DisplaySize, EveryModeOfThePcHasItsColumns) {
  EXPECT_EQ(ColumnsOfMode(0), 40);
  EXPECT_EQ(ColumnsOfMode(textMode40), 40);
  EXPECT_EQ(ColumnsOfMode(2), 80);
  EXPECT_EQ(ColumnsOfMode(textMode80), 80);
  EXPECT_EQ(ColumnsOfMode(monochromeTextMode), 80);
}

TEST(DisplaySize, ARefusalNamesTheDisplayAsItsHostCallsIt) {
  EXPECT_EQ(SizeRefusalMessage(SizeRefusal::TooNarrow, "terminal"),
            "typestik: the terminal is too narrow (40 columns at least)");
  EXPECT_EQ(SizeRefusalMessage(SizeRefusal::TooShort, "terminal"),
            "typestik: the terminal is too short (2 rows at least)");
  EXPECT_EQ(SizeRefusalMessage(SizeRefusal::TooNarrow, "console window"),
            "typestik: the console window is too narrow (40 columns at least)");
  EXPECT_EQ(SizeRefusalMessage(SizeRefusal::TooShort, "console window"),
            "typestik: the console window is too short (2 rows at least)");
  EXPECT_EQ(SizeRefusalMessage(SizeRefusal::None, "terminal"), "");
}

TEST(TimerCycles, ASecondAToneAndATickInCyclesOfTheTimerClock) {
  EXPECT_EQ(CyclesFromNanoseconds(1'000'000'000), timerClockHz);
  EXPECT_EQ(CyclesFromNanoseconds(3'000'000'000'000), 3'000ull * timerClockHz);  // no overflow
  EXPECT_EQ(CyclesOf(milliseconds(247)), 294'716u);
  EXPECT_EQ(CyclesOf(milliseconds(0)), 0u);
  EXPECT_EQ(CyclesOf(milliseconds(-5)), 0u);
  EXPECT_EQ(TickOf(cyclesPerTick - 1), 0u);
  EXPECT_EQ(TickOf(cyclesPerTick), 1u);
  EXPECT_EQ(NextTickStart(0), cyclesPerTick);
  EXPECT_EQ(NextTickStart(cyclesPerTick - 1), cyclesPerTick);
  EXPECT_EQ(NextTickStart(cyclesPerTick), 2ull * cyclesPerTick);
}

TEST(TimerCycles, AWaitUntilACycleNeverEndsBeforeIt) {
  for (const std::uint64_t cycles : {0ull, 1ull, 65'535ull, 65'536ull, 1'193'181ull, 1'193'183ull, 987'654'321ull}) {
    SCOPED_TRACE(cycles);
    const std::uint64_t ns = static_cast<std::uint64_t>(NanosecondsFromCycles(cycles).count());
    EXPECT_GE(CyclesFromNanoseconds(ns), cycles);
    if (ns > 0) {
      EXPECT_LT(CyclesFromNanoseconds(ns - 1), cycles);
    }
  }
}

TEST(TimerCycles, TheClockStartsAtNothingAndGoesForward) {
  CycleClock clock;
  const std::uint64_t first = clock.CyclesNow();
  EXPECT_LT(first, timerClockHz);  // well under a second since it was made
  EXPECT_GE(clock.CyclesNow(), first);
  EXPECT_EQ(clock.TimeOf(0), clock.epoch);
  EXPECT_EQ(clock.TimeOf(timerClockHz), clock.epoch + std::chrono::seconds(1));
  // A clock started in the future (a moment not yet come) reads nothing, not a wrapped count.
  clock.epoch += std::chrono::hours(1);
  EXPECT_EQ(clock.CyclesNow(), 0u);
  EXPECT_EQ(clock.TicksNow(), 0u);
}

TEST(ToneReckoning, TonesSoundOneAfterAnotherUntilTheSpeakerIsSilenced) {
  const std::uint64_t tone = CyclesOf(milliseconds(247));
  ToneReckoning speaker;
  EXPECT_FALSE(speaker.Sounding(0));
  EXPECT_EQ(speaker.Start(100, milliseconds(247)), 100u);
  EXPECT_EQ(speaker.Start(200, milliseconds(247)), 100u + tone);  // after the first
  EXPECT_TRUE(speaker.Sounding(100 + 2 * tone - 1));
  EXPECT_FALSE(speaker.Sounding(100 + 2 * tone));
  // Started once the others are over, a tone begins at once.
  EXPECT_EQ(speaker.Start(10 * tone, milliseconds(247)), 10 * tone);
  speaker.Silence(10 * tone + 5);
  EXPECT_FALSE(speaker.Sounding(10 * tone + 5));
  // Silencing after the end leaves the end where it was.
  speaker.Silence(20 * tone);
  EXPECT_EQ(speaker.end, 10 * tone + 5);
}

TEST(WaitingTones, TheRoomIsTakenOnceForEveryToneThatMayWait) {
  std::vector<std::uint64_t> waiting;
  bool reserved = false;
  ASSERT_TRUE(ReserveWaitingTones(waiting, reserved));
  EXPECT_TRUE(reserved);
  EXPECT_GE(waiting.capacity(), maxWaitingTones);
  const std::uint64_t* room = waiting.data();
  for (std::size_t i = 0; i < maxWaitingTones; ++i) waiting.push_back(i);
  EXPECT_EQ(waiting.data(), room);  // no tone that may wait needs memory
  ASSERT_TRUE(ReserveWaitingTones(waiting, reserved));
  EXPECT_EQ(waiting.data(), room);
}

}  // namespace
}  // namespace typestik
