// Screen output on the in-memory PC screen: where texts land, wrapping, the owed scroll, the last
// row, glyph bytes, the beep and its clock, the stop check and the end.
#include <string>
#include <vector>

#include "console_fixture.h"

namespace typestik {
namespace {

using ScreenOutputTest = ConsoleTest;

struct FitCase {
  int startColumn;
  int length;
  int firstRow, firstColumn;   // where the text's first byte lands (start row is 5)
  int cursorRow, cursorColumn; // the console's cursor afterwards
};

// The fit rule moves a text that would fit in a whole row but not in the rest of this one; a
// text longer than a row is never moved and wraps from the cursor.
TEST_F(ScreenOutputTest, TextsThatDoNotFitTheRestOfTheRowMoveToTheNextRowUnlessLongerThanARow) {
  const std::vector<FitCase> cases = {
      {50, 40, 6, 1, 6, 41},   // 50 + 40 - 1 = 89 > 80: moved
      {50, 31, 5, 50, 6, 1},   // ends in column 80; the full row sends the cursor on
      {50, 32, 6, 1, 6, 33},
      {50, 100, 5, 50, 6, 70}, // longer than a row: fills 50 to 80, ends in column 69
      {1, 80, 5, 1, 6, 1},
      {1, 81, 5, 1, 6, 2},
      {2, 80, 6, 1, 7, 1},     // a whole row, moved to a row of its own
      {80, 1, 5, 80, 6, 1},
      {80, 2, 6, 1, 6, 3},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE("text of " + std::to_string(c.length) + " at column " + std::to_string(c.startColumn));
    Start({.cursorRow = 5, .cursorColumn = static_cast<std::uint8_t>(c.startColumn)});
    Show(Letters(c.length));
    EXPECT_EQ(screen().CellAt(c.firstRow, c.firstColumn).character, 'a');
    if (c.firstColumn > 1) {
      EXPECT_EQ(screen().CellAt(c.firstRow, c.firstColumn - 1).character, ' ');
    }
    EXPECT_EQ(Cursor(), std::make_pair(c.cursorRow, c.cursorColumn));
    EXPECT_EQ(VisibleCursor(), std::make_pair(c.cursorRow, c.cursorColumn));
    EXPECT_EQ(screen().scrollCount(), 0);
  }
}

TEST_F(ScreenOutputTest, PutCellsNeverMovesATextToANewRow) {
  Start({.cursorRow = 5, .cursorColumn = 50});
  Put(Letters(40));
  EXPECT_EQ(screen().CellAt(5, 50).character, 'a');
  EXPECT_EQ(screen().CellAt(6, 9).character, 'n');
  EXPECT_EQ(Cursor(), std::make_pair(6, 10));
}

// A text that fills its row exactly leaves an empty row after the line end; one byte shorter
// leaves none.
TEST_F(ScreenOutputTest, AFullRowFollowedByALineEndLeavesOneEmptyRow) {
  Show(Letters(80));
  EndScreenLine();
  EXPECT_EQ(Cursor(), std::make_pair(3, 1));
  Show(Letters(79));
  EndScreenLine();
  EXPECT_EQ(Cursor(), std::make_pair(4, 1));
  Show(Letters(77));
  EndScreenLine();
  EXPECT_EQ(Cursor(), std::make_pair(5, 1));
  EXPECT_EQ(screen().TrimmedRowText(2), "");
  EXPECT_EQ(screen().TrimmedRowText(3), Letters(79));
  EXPECT_EQ(screen().TrimmedRowText(4), Letters(77));
}

TEST_F(ScreenOutputTest, AnEmptyTextChangesNothingAndKeepsAnOwedScrollOwed) {
  Start({.cursorRow = 24, .cursorColumn = 71});
  Show(Letters(10));
  ASSERT_EQ(Cursor(), std::make_pair(24, 0));
  const int flushes = screen().flushCount();
  Show("");
  Put("");
  EXPECT_EQ(Cursor(), std::make_pair(24, 0));
  EXPECT_EQ(screen().scrollCount(), 0);
  EXPECT_EQ(screen().flushCount(), flushes);
}

// The last byte of a write in the last cell of row 24 owes the scroll; the next byte pays it and
// lands in column 1, a line end pays it and scrolls once more.
TEST_F(ScreenOutputTest, TheLastCellOfTheWindowOwesAScrollThatTheNextWriteOrLineEndPays) {
  Start({.cursorRow = 24, .cursorColumn = 71});
  Show("0123456789");
  EXPECT_EQ(Cursor(), std::make_pair(24, 0));
  EXPECT_EQ(screen().scrollCount(), 0);
  EXPECT_EQ(VisibleCursor(), std::make_pair(24, 80));  // on the last cell written
  EXPECT_EQ(screen().CellAt(24, 80).character, '9');

  Put("X");
  EXPECT_EQ(screen().scrollCount(), 1);
  EXPECT_EQ(screen().CellAt(23, 80).character, '9');
  EXPECT_EQ(screen().CellAt(24, 1).character, 'X');
  EXPECT_EQ(Cursor(), std::make_pair(24, 2));

  Start({.cursorRow = 24, .cursorColumn = 71});
  Show("0123456789");
  EndScreenLine();
  EXPECT_EQ(screen().scrollCount(), 2);
  EXPECT_EQ(screen().CellAt(22, 80).character, '9');
  EXPECT_EQ(screen().TrimmedRowText(23), "");
  EXPECT_EQ(screen().TrimmedRowText(24), "");
  EXPECT_EQ(Cursor(), std::make_pair(24, 1));
}

// The window grows while a scroll is owed on its old last row: the next cell goes to the row
// below, now inside the window, not to the window's new last row; a step back finds the last cell
// written.
TEST_F(ScreenOutputTest, AScrollOwedWhenTheWindowGrowsTakesTheNextRow) {
  Start({.cursorRow = 24, .cursorColumn = 71});
  Show("0123456789");
  screen().Grow(35);
  Put("X");
  EXPECT_EQ(screen().scrollCount(), 0);
  EXPECT_EQ(screen().CellAt(24, 80).character, '9');
  EXPECT_EQ(screen().CellAt(25, 1).character, 'X');
  EXPECT_EQ(Cursor(), std::make_pair(25, 2));

  Start({.cursorRow = 24, .cursorColumn = 71});
  Show("0123456789");
  screen().Grow(35);
  EraseCellBehindCursor();
  EXPECT_EQ(screen().scrollCount(), 0);
  EXPECT_EQ(screen().TrimmedRowText(24).substr(70), "012345678");
  EXPECT_EQ(Cursor(), std::make_pair(24, 80));
}

// After a display change the cursor may stand past the last cell of its row, on a cell the
// display shows (a terminal that rejoined a wrapped row): the next cell goes to the next row.
TEST_F(ScreenOutputTest, ACursorPastItsRowsEndAfterAChangeGoesOnOnTheNextRow) {
  Start({.cursorRow = 10, .cursorColumn = 71});
  Show("012345678");
  screen().SetCell(10, 80, {'d', 7});  // the display rejoined a row: its last cell is text now
  screen().Grow(30, true);
  Put("e");
  EXPECT_EQ(screen().CellAt(10, 80).character, 'd');
  EXPECT_EQ(screen().CellAt(11, 1).character, 'e');
  EXPECT_EQ(Cursor(), std::make_pair(11, 2));
}

TEST_F(ScreenOutputTest, ALongTextWrapsAndScrollsInsideTheWindow) {
  Start({.cursorRow = 24, .cursorColumn = 1});
  Put(Letters(200));
  EXPECT_EQ(screen().scrollCount(), 2);
  EXPECT_EQ(screen().RowText(22), Letters(80));
  EXPECT_EQ(screen().RowText(23), Letters(160).substr(80));
  EXPECT_EQ(screen().TrimmedRowText(24), Letters(200).substr(160));
  EXPECT_EQ(Cursor(), std::make_pair(24, 41));
}

// Row 25 lies outside the window: nothing the console does writes it or moves it, and the cursor
// never goes there after start.
TEST_F(ScreenOutputTest, TheLastRowKeepsItsCellsThroughAnyNumberOfScrolls) {
  Start({.cursorRow = 3, .cursorColumn = 1});
  screen().FillRow(25, "STATUS LINE OF ANOTHER PROGRAM", 0x70);
  const std::string lastRow = screen().RowText(25);
  for (int line = 0; line < 60; ++line) {
    Show("line " + std::to_string(line));
    EndScreenLine();
    ASSERT_LE(screenState.cursorRow, 24);
    ASSERT_LE(screen().cursorRow(), 24);
  }
  Put(Letters(300));
  EXPECT_EQ(screen().RowText(25), lastRow);
  EXPECT_EQ(screen().CellAt(25, 1).attribute, 0x70);
  EXPECT_EQ(screen().CellAt(25, 80).attribute, 7);
  EXPECT_EQ(screen().TrimmedRowText(20), "line 59");
}

TEST_F(ScreenOutputTest, AStartOnTheLastRowScrollsOnceAndShowsTheFirstLineOnRow24) {
  MemoryScreenSetup setup{.cursorRow = 25, .cursorColumn = 7};
  auto device = std::make_unique<MemoryDevice>(setup);
  device->FillRow(24, "C:\\ORV>typestik");
  device->FillRow(25, "kept");
  ConnectConsole(*device);
  StartProgram();
  StartConsole();
  EXPECT_EQ(device->scrollCount(), 1);
  EXPECT_EQ(Cursor(), std::make_pair(24, 1));
  Show("    ");
  EndScreenLine();
  Show("Typestik, Version 3 ");
  EXPECT_EQ(device->TrimmedRowText(22), "C:\\ORV>typestik");
  EXPECT_EQ(device->TrimmedRowText(24), "Typestik, Version 3");
  EXPECT_EQ(device->TrimmedRowText(25), "kept");
}

TEST_F(ScreenOutputTest, AStartElsewhereLeavesTheCursorAndTheScreenAsFound) {
  MemoryScreenSetup setup{.cursorRow = 12, .cursorColumn = 30};
  auto device = std::make_unique<MemoryDevice>(setup);
  device->FillRow(11, "earlier output");
  ConnectConsole(*device);
  StartProgram();
  StartConsole();
  EXPECT_EQ(device->scrollCount(), 0);
  EXPECT_EQ(Cursor(), std::make_pair(12, 30));
  EXPECT_EQ(device->TrimmedRowText(11), "earlier output");
}

// No byte has a control meaning: bells, tabs, line ends and the rest are cells like letters.
TEST_F(ScreenOutputTest, ControlBytesAreCellsAndMoveTheCursorByOne) {
  const std::string bytes("\x07\x08\x09\x0a\x0d\x00\x1a\x1b\x7f\xff", 10);
  Show(bytes);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(screen().CellAt(1, i + 1).character, static_cast<std::uint8_t>(bytes[i])) << i;
  }
  EXPECT_EQ(Cursor(), std::make_pair(1, 11));
  EXPECT_TRUE(screen().tones().empty());
}

TEST_F(ScreenOutputTest, WrittenCellsAndScrolledBlanksTakeAttribute7) {
  Start({.cursorRow = 24, .cursorColumn = 1});
  for (int row = 1; row <= 25; ++row) screen().FillRow(row, std::string(80, '#'), 0x1E);
  Show("abc");
  EndScreenLine();
  EXPECT_EQ(screen().CellAt(23, 1), (MemoryDevice::Cell{'a', 7}));
  EXPECT_EQ(screen().CellAt(23, 4), (MemoryDevice::Cell{'#', 0x1E}));  // not written: kept
  EXPECT_EQ(screen().CellAt(24, 40), (MemoryDevice::Cell{' ', 7}));
  EXPECT_EQ(screen().CellAt(25, 40), (MemoryDevice::Cell{'#', 0x1E}));
}

TEST_F(ScreenOutputTest, FortyColumnModeWrapsAndFitsAtColumn40) {
  Start({.mode = textMode40, .cursorRow = 1, .cursorColumn = 30});
  EXPECT_EQ(screenState.columns, 40);
  Show(Letters(20));  // 30 + 20 - 1 > 40: moved
  EXPECT_EQ(screen().CellAt(2, 1).character, 'a');
  Show(Letters(21));  // 21 + 21 - 1 > 40: moved again; fills the row exactly
  EXPECT_EQ(Cursor(), std::make_pair(3, 22));
  Start({.mode = 0, .cursorRow = 1, .cursorColumn = 1});
  EXPECT_EQ(screenState.columns, 40);
  Start({.mode = monochromeTextMode, .cursorRow = 1, .cursorColumn = 1});
  EXPECT_EQ(screenState.columns, 80);
}

// A terminal of another height: the window is every row but the last.
TEST_F(ScreenOutputTest, OnATallerScreenTheWindowEndsAboveItsLastRow) {
  Start({.rows = 30, .cursorRow = 29, .cursorColumn = 75});
  screen().FillRow(30, "bottom");
  Show(Letters(6));
  EXPECT_EQ(Cursor(), std::make_pair(29, 0));
  EndScreenLine();
  EXPECT_EQ(screen().CellAt(27, 80).character, 'f');
  EXPECT_EQ(screen().TrimmedRowText(30), "bottom");
  EXPECT_EQ(Cursor(), std::make_pair(29, 1));
}

// The cursor is hidden while cells change and shown after; one hidden at start stays hidden.
TEST_F(ScreenOutputTest, TheCursorKeepsTheVisibilityItWasGiven) {
  Show("abc");
  EXPECT_TRUE(screen().cursorVisible());
  EXPECT_EQ(screen().cursorShape(), normalCursorShape);
  Start({.cursorShape = 0x2607});
  Show("abc");
  EndScreenLine();
  EXPECT_FALSE(screen().cursorVisible());
  EXPECT_EQ(VisibleCursor(), std::make_pair(2, 1));
}

TEST_F(ScreenOutputTest, EachScreenOperationReachesTheDisplayAsOneChange) {
  Start({.cursorRow = 24, .cursorColumn = 1});
  const int before = screen().flushCount();
  Put(Letters(500));
  EXPECT_EQ(screen().flushCount(), before + 1);
  EndScreenLine();
  EXPECT_EQ(screen().flushCount(), before + 2);
  Show(Letters(70));
  EXPECT_EQ(screen().flushCount(), before + 3);
}

// --- the beep

// The beep starts the 800 Hz tone and returns once the clock has moved on 8 ticks; the first of
// them may be a part of a tick.
TEST_F(ScreenOutputTest, BeepStartsTheWarningToneAndReturnsEightClockTicksLater) {
  screen().AdvanceTicks(100);
  screen().AdvanceCycles(40'000);  // well into a tick
  const std::uint64_t began = screen().now();
  Beep(1);
  ASSERT_EQ(screen().tones().size(), 1u);
  const auto& tone = screen().tones()[0];
  EXPECT_EQ(tone.divisor, 1492);
  EXPECT_EQ(tone.length, std::chrono::milliseconds(247));
  EXPECT_EQ(tone.sounds, began);
  EXPECT_EQ(screen().ClockTicks(), 108u);
  EXPECT_EQ(screen().now(), 108u * cyclesPerTick);
  EXPECT_GT(screen().now() - began, 7u * cyclesPerTick);
  // The tone of 0.247 s has ended before the 0.439 s of the wait.
  EXPECT_FALSE(screen().ToneSounding());
}

TEST_F(ScreenOutputTest, EachToneOfABeepIsFollowedByItsOwnWait) {
  Beep(2);
  ASSERT_EQ(screen().tones().size(), 2u);
  EXPECT_EQ(screen().tones()[1].sounds - screen().tones()[0].sounds, 8u * cyclesPerTick);
  EXPECT_EQ(screen().ClockTicks(), 16u);
  Beep(0);
  EXPECT_EQ(screen().tones().size(), 2u);
  EXPECT_EQ(screen().ClockTicks(), 16u);
}

TEST_F(ScreenOutputTest, ANegativeCountIsError5) {
  SetErrorTrap(1);
  try {
    Beep(-1);
    FAIL() << "no error";
  } catch (const TrapDiversion&) {
    EXPECT_EQ(errorTrap.lastError, 5);
  }
  EXPECT_TRUE(screen().tones().empty());
}

// Without storage for the tone queue the tone is not played and the beep raises 7; the storage
// is asked for again at the next tone, and once obtained it is kept.
TEST_F(ScreenOutputTest, NoStorageForTheToneQueueIsError7AndNoTone) {
  SetErrorTrap(1);
  screen().RefuseToneQueue(true);
  EXPECT_THROW(Beep(1), TrapDiversion);
  EXPECT_EQ(errorTrap.lastError, 7);
  EXPECT_TRUE(screen().tones().empty());
  EXPECT_EQ(screen().ClockTicks(), 0u);
  screen().RefuseToneQueue(false);
  Beep(1);
  screen().RefuseToneQueue(true);
  Beep(1);
  EXPECT_EQ(screen().tones().size(), 2u);
}

TEST_F(ScreenOutputTest, AnUntrappedErrorReportStartsOnANewRow) {
  Show("Working......");
  EXPECT_THROW(Beep(-1), ProgramEnded);
  EXPECT_EQ(screen().TrimmedRowText(2), "Error 5");
  EXPECT_TRUE(screen().hostGivenBack());
}

// --- the stop request

TEST_F(ScreenOutputTest, AStopRequestEndsTheProgramAtTheNextTextShownAndDiscardsTypedKeys) {
  screen().PushText("abc");
  Show("Working......");
  EndScreenLine();
  stopRequested = true;
  EXPECT_THROW(Show("Finished"), ProgramEnded);
  EXPECT_EQ(screen().TrimmedRowText(2), "");
  EXPECT_EQ(screen().keysWaiting(), 0u);
  EXPECT_FALSE(stopRequested);
  EXPECT_TRUE(screen().hostGivenBack());
  EXPECT_EQ(VisibleCursor(), std::make_pair(2, 1));
}

TEST_F(ScreenOutputTest, NeitherPutCellsNorALineEndNorABeepActOnAStopRequest) {
  stopRequested = true;
  Put("report");
  EndScreenLine();
  Beep(1);
  EXPECT_EQ(screen().TrimmedRowText(1), "report");
  EXPECT_TRUE(stopRequested);
}

TEST_F(ScreenOutputTest, AStopPendingAtProgramStartEndsItThere) {
  auto device = std::make_unique<MemoryDevice>();
  ConnectConsole(*device);
  device->PushBreak();
  device->PushText("x");
  EXPECT_TRUE(device->PollKey());  // the keyboard passes the break on its way to the key
  EXPECT_TRUE(stopRequested);
  EXPECT_THROW(StartProgram(), ProgramEnded);
  EXPECT_EQ(device->keysWaiting(), 0u);
  EXPECT_TRUE(device->hostGivenBack());
}

// --- the end

TEST_F(ScreenOutputTest, TheEndLetsASoundingToneFinishThenSilencesAndGivesTheDisplayBack) {
  Show("Finished");
  screen().StartTone(1492, std::chrono::milliseconds(247));
  EndConsoleTones();
  EXPECT_FALSE(screen().ToneSounding());
  EXPECT_GE(screen().now(), 294'716u);
  EXPECT_TRUE(screen().speakerSilenced());
  EXPECT_FALSE(screen().hostGivenBack());

  screen().SetCursorShape(0x2000);
  EndConsoleDisplay();
  EXPECT_EQ(screen().cursorShape(), normalCursorShape);
  EXPECT_EQ(VisibleCursor(), std::make_pair(1, 9));
  EXPECT_EQ(screen().modeRestoreCount(), 0);
  EXPECT_TRUE(screen().hostGivenBack());
  EXPECT_FALSE(screen().watchingBreakKey());
}

TEST_F(ScreenOutputTest, TheEndSetsTheModeFoundAtStartOnlyWhenTheDisplayIsInAnother) {
  screen().SwitchMode(monochromeTextMode);
  EndConsoleDisplay();
  EXPECT_EQ(screen().modeRestoreCount(), 1);
  EXPECT_EQ(screen().mode(), textMode80);
}

TEST_F(ScreenOutputTest, TheEndGivesTheHostBackAlsoWhenTheConsoleNeverStarted) {
  auto device = std::make_unique<MemoryDevice>(MemoryScreenSetup{.cursorRow = 9, .cursorColumn = 9});
  ConnectConsole(*device);
  EndConsoleTones();
  EndConsoleDisplay();
  EXPECT_TRUE(device->hostGivenBack());
  EXPECT_EQ(device->flushCount(), 0);
  EXPECT_EQ(device->cursorRow(), 9);
}

}  // namespace
}  // namespace typestik
