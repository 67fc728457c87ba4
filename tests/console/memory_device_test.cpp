// The in-memory PC screen's own promises, which flow and program tests rely on: it never lets a
// wait hang, Ctrl+Break in the queue, tones that queue, and the clock.
#include "support/memory_device.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace typestik {
namespace {

using namespace std::chrono_literals;

TEST(MemoryDevice, AKeyWaitOnAnEmptyQueueActsAsCtrlBreak) {
  MemoryDevice device;
  std::atomic<bool> stop{false};
  device.WatchBreakKey(stop);
  device.PushText("a");
  EXPECT_EQ(device.ReadKey(), CharacterKey('a'));
  EXPECT_EQ(device.ReadKey(), std::nullopt);
  EXPECT_TRUE(stop);
  EXPECT_EQ(device.emptyQueueStops(), 1);
  // While the stop waits to be acted on, every wait returns at once.
  EXPECT_EQ(device.ReadKey(), std::nullopt);
  EXPECT_EQ(device.emptyQueueStops(), 1);
}

TEST(MemoryDevice, AKeyWaitWithNobodyWatchingForTheStopKeyFailsLoudly) {
  MemoryDevice device;
  EXPECT_THROW(device.ReadKey(), std::logic_error);
}

// A Ctrl+Break in the queue is pressed when the keyboard gets to it; discarding the type-ahead
// discards the keys before it only, since it has not been pressed yet.
TEST(MemoryDevice, CtrlBreakInTheQueueIsPressedWhenTheKeyboardGetsThere) {
  MemoryDevice device;
  std::atomic<bool> stop{false};
  device.WatchBreakKey(stop);
  device.PushText("ab");
  device.PushBreak();
  device.PushText("c");
  EXPECT_EQ(device.keysWaiting(), 3u);
  device.FlushKeys();
  EXPECT_FALSE(stop);
  EXPECT_EQ(device.ReadKey(), std::nullopt);
  EXPECT_TRUE(stop);
  stop = false;
  EXPECT_EQ(device.ReadKey(), CharacterKey('c'));
}

TEST(MemoryDevice, WaitingForTheClockMovesItToTheNextTick) {
  MemoryDevice device;
  device.AdvanceCycles(1000);
  device.WaitForClockChange(0);
  EXPECT_EQ(device.ClockTicks(), 1u);
  EXPECT_EQ(device.now(), cyclesPerTick);
  device.WaitForClockChange(0);  // already changed: no time passes
  EXPECT_EQ(device.now(), cyclesPerTick);
  EXPECT_EQ(device.clockWaits(), 2);
}

TEST(MemoryDevice, TonesQueueBehindTheOneSoundingAndSilencingEndsThemAll) {
  MemoryDevice device;
  device.StartTone(1492, 247ms);
  device.AdvanceCycles(100'000);
  device.StartTone(1492, 247ms);
  ASSERT_EQ(device.tones().size(), 2u);
  EXPECT_EQ(device.tones()[1].startedAt, 100'000u);
  EXPECT_EQ(device.tones()[1].sounds, 294'716u);
  device.AdvanceCycles(400'000);
  EXPECT_TRUE(device.ToneSounding());
  device.SilenceSpeaker();
  EXPECT_FALSE(device.ToneSounding());
  EXPECT_TRUE(device.speakerSilenced());
}

TEST(MemoryDevice, ScrollingMovesTheWindowAndKeepsTheLastRow) {
  MemoryDevice device(MemoryScreenSetup{.rows = 4});
  device.FillRow(1, "one");
  device.FillRow(2, "two");
  device.FillRow(3, "three", 0x1F);
  device.FillRow(4, "last", 0x70);
  device.ScrollRowsUp(7);
  EXPECT_EQ(device.TrimmedRowText(1), "two");
  EXPECT_EQ(device.TrimmedRowText(2), "three");
  EXPECT_EQ(device.CellAt(2, 1).attribute, 0x1F);
  EXPECT_EQ(device.RowText(3), std::string(80, ' '));
  EXPECT_EQ(device.TrimmedRowText(4), "last");
  EXPECT_EQ(device.scrollCount(), 1);
}

}  // namespace
}  // namespace typestik
