#include "console/screen.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "console/device.h"
#include "console/line_input.h"
#include "core/error_trap.h"
#include "core/exit_stack.h"
#include "core/stops.h"
#include "core/termination.h"

namespace typestik {

ScreenState screenState;
std::atomic<bool> stopRequested{false};

namespace {

// What the console keeps beside ScreenState for the run.
struct ConsoleRun {
  ConsoleDevice* device = nullptr;
  bool started = false;
  std::uint8_t startMode = textMode80;
  bool cursorVisible = true;
  bool toneQueueObtained = false;
  // A display change left the cursor away from the text written before it; until the line
  // editor takes it.
  bool cursorMovedAway = false;
};

ConsoleRun run;

std::uint8_t WindowBottom() { return static_cast<std::uint8_t>(screenState.rows - 1); }

// The shape the cursor is shown in: the one found at start, or the usual one when the cursor was
// hidden at start and its scan lines say nothing.
std::uint16_t VisibleShape() {
  return (screenState.cursorShape & cursorHiddenFlag) != 0 ? normalCursorShape
                                                           : screenState.cursorShape;
}

// While a scroll is owed the cursor names no cell; the visible cursor then stays on the last cell
// written, the end of the window's last row.
void ShowCursorAtConsoleCursor() {
  const std::uint8_t column =
      screenState.cursorColumn == 0 ? screenState.columns : screenState.cursorColumn;
  run.device->PlaceCursor(screenState.cursorRow, column);
}

// Every screen operation hides the cursor while it changes cells, then shows it again at the new
// cursor and hands the whole operation to the display at once.
void BeginScreenChange() {
  if (run.cursorVisible) run.device->SetCursorShape(screenState.cursorShape | cursorHiddenFlag);
}

void EndScreenChange() {
  ShowCursorAtConsoleCursor();
  if (run.cursorVisible) run.device->SetCursorShape(VisibleShape());
  run.device->FlushDisplay();
}

// "CGASNOWCHK" forces snow avoidance on (T, Y) or off (F, N); otherwise it is detected, and a
// terminal is never a colour adapter that snows. Nothing on a terminal acts on the flag.
bool DecideSnowAvoidance() {
  const char* value = std::getenv("CGASNOWCHK");
  if (value == nullptr) return false;
  switch (*value) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return true;
    default:
      return false;
  }
}

// Column 1 of the next row. On the window's last row the window scrolls; from the screen's last
// row (only possible at start) the scroll also brings the cursor up into the window.
void ToNextWindowRow() {
  if (screenState.cursorRow < WindowBottom()) {
    ++screenState.cursorRow;
    screenState.cursorColumn = 1;
  } else {
    ScrollWindow();
  }
}

// The scroll owed after the last cell of a row: the window scrolls when that row is its last, as
// it was when the cell was written. A window grown since has rows below: the next one is taken.
void TakeOwedScroll() { ToNextWindowRow(); }

void EndScreenLineUnchecked() {
  if (screenState.cursorColumn == 0) TakeOwedScroll();
  ToNextWindowRow();
}

void PutCellsUnsettled(const std::uint8_t* bytes, std::size_t length) {
  if (screenState.cursorColumn == 0) TakeOwedScroll();
  std::size_t done = 0;
  while (done < length) {
    // The rest of the row takes as many bytes as fit; the row's end decides what comes next.
    const std::size_t room = static_cast<std::size_t>(screenState.columns) - screenState.cursorColumn + 1;
    const std::size_t runLength = std::min(room, length - done);
    run.device->WriteCells(screenState.cursorRow, screenState.cursorColumn, bytes + done, runLength,
                           screenState.attribute);
    done += runLength;
    if (runLength < room) {
      screenState.cursorColumn = static_cast<std::uint8_t>(screenState.cursorColumn + runLength);
    } else if (screenState.cursorRow < WindowBottom()) {
      ++screenState.cursorRow;
      screenState.cursorColumn = 1;
    } else if (done < length) {
      ScrollWindow();
    } else {
      screenState.cursorColumn = 0;  // the scroll is owed to the next write or line end
    }
  }
}

// One cell back from the cursor, across the row edge; a scroll owed is done first, so that the
// cell named is the one the last byte went to, now one row higher. Row 1, column 1 has no cell
// before it.
void StepBack() {
  if (screenState.cursorColumn == 0) TakeOwedScroll();
  if (screenState.cursorColumn > 1) {
    --screenState.cursorColumn;
  } else if (screenState.cursorRow > 1) {
    --screenState.cursorRow;
    screenState.cursorColumn = screenState.columns;
  }
}

// A display that changed its size: the window follows its new height (the columns stay), and the
// cursor is where the display now has it. A scroll owed stays owed while the cursor stands on the
// last cell written.
bool FollowDisplayChange() {
  if (run.device == nullptr || !run.started) return false;
  DisplayInfo display;
  if (!run.device->TakeDisplayChange(display)) return false;
  run.cursorMovedAway = run.cursorMovedAway || display.cursorMovedAway;
  const bool scrollOwed = screenState.cursorColumn == 0;
  screenState.rows = std::max<std::uint8_t>(display.rows, 2);
  screenState.cursorRow = std::clamp<std::uint8_t>(display.cursorRow, 1, screenState.rows);
  screenState.cursorColumn = std::clamp<std::uint8_t>(display.cursorColumn, 1, screenState.columns);
  if ((scrollOwed || display.cursorPastRowEnd) && screenState.cursorColumn == screenState.columns) {
    screenState.cursorColumn = 0;
  }
  // Nothing writes the last row: from there the text moves up into the window, as at start.
  if (screenState.cursorRow == screenState.rows) {
    BeginScreenChange();
    EndScreenLineUnchecked();
    EndScreenChange();
  }
  return true;
}

void StopCheck() {
  if (TakeStopRequest()) EndProgram();
}

void PutCellsHook(const std::uint8_t* bytes, std::size_t length) { PutCells(bytes, length); }

// The console's two steps of the end, around the files' closing: the display is taken over when
// the console is connected, and tones can sound from its start on, so that the end lets them
// finish first and gives the display back last.
constexpr ExitStep displayExitStep{.orderly = &EndConsoleDisplay};
constexpr ExitStep tonesExitStep{.orderly = &EndConsoleTones};

}  // namespace

ConsoleDevice* ConnectedDevice() noexcept { return run.device; }

void ConnectConsole(ConsoleDevice& device) {
  run = ConsoleRun{};
  run.device = &device;
  screenState = ScreenState{};
  typedLine = TypedLine{};
  stopRequested.store(false);
  device.WatchBreakKey(stopRequested);
  endOfProgramHooks.takeStopRequest = &TakeStopRequest;
  endOfProgramHooks.finishTones = &EndConsoleTones;
  endOfProgramHooks.putCells = &PutCellsHook;
  endOfProgramHooks.endScreenLine = &EndScreenLine;
  PushExitStep(displayExitStep);
}

void StartConsole() {
  ConsoleDevice& device = *run.device;
  const DisplayInfo display = device.QueryDisplay();
  screenState.columns = ColumnsOfMode(display.mode);
  screenState.rows = std::max<std::uint8_t>(display.rows, 2);
  screenState.attribute = 7;
  screenState.cursorRow = std::clamp<std::uint8_t>(display.cursorRow, 1, screenState.rows);
  screenState.cursorColumn = std::clamp<std::uint8_t>(display.cursorColumn, 1, screenState.columns);
  screenState.cursorShape = display.cursorShape;
  screenState.snowAvoidance = DecideSnowAvoidance();
  run.startMode = display.mode;
  run.cursorVisible = (display.cursorShape & cursorHiddenFlag) == 0;
  run.started = true;
  if (screenState.cursorRow == screenState.rows) EndScreenLine();
  stopRequested.store(false);
  device.WatchBreakKey(stopRequested);
  PushExitStep(tonesExitStep);
}

bool TakeStopRequest() {
  // The stop key typed since the last key wait (during the pass, say) is seen here too.
  ReadWatchedInput();
  if (!stopRequested.exchange(false)) return false;
  if (run.device != nullptr) run.device->FlushKeys();
  return true;
}

void ScrollWindow() {
  run.device->ScrollRowsUp(screenState.attribute);
  screenState.cursorRow = WindowBottom();
  screenState.cursorColumn = 1;
}

void PutCells(const std::uint8_t* bytes, std::size_t length) {
  SettlePendingOutput();
  FollowDisplayChange();
  if (length == 0) return;
  BeginScreenChange();
  PutCellsUnsettled(bytes, length);
  EndScreenChange();
}

// Every change waiting is followed (a few at most, in a storm of resizes), so that what the line
// editor writes next goes where the cursor now is.
bool FollowDisplayAwayFromText() {
  for (int change = 0; change < 8 && FollowDisplayChange(); ++change) {
  }
  return TakeCursorMovedAway();
}

bool TakeCursorMovedAway() { return std::exchange(run.cursorMovedAway, false); }

// Step back, blank, step back: the blanking goes through the same wrapping as any written cell,
// so a blank put in the last column of a row leaves the cursor on the next row before the second
// step brings it back.
void EraseCellBehindCursor() {
  static constexpr std::uint8_t blank[] = {' '};
  SettlePendingOutput();
  FollowDisplayChange();
  BeginScreenChange();
  StepBack();
  PutCellsUnsettled(blank, 1);
  StepBack();
  EndScreenChange();
}

void ShowText(const TextValue& text) {
  SettlePendingOutput();
  StopCheck();
  FollowDisplayChange();
  const int n = text.length();
  if (screenState.cursorColumn + n - 1 > screenState.columns && n <= screenState.columns) {
    EndScreenLine();
  }
  PutCells(text.bytes(), static_cast<std::size_t>(n));
}

void EndScreenLine() {
  SettlePendingOutput();
  FollowDisplayChange();
  BeginScreenChange();
  EndScreenLineUnchecked();
  EndScreenChange();
}

void Beep(std::int16_t count) {
  SettlePendingOutput();
  if (count < 0) RaiseError(ErrorNumber::BadArgument);
  ConsoleDevice& device = *run.device;
  for (int i = 0; i < count; ++i) {
    if (!run.toneQueueObtained) {
      if (!device.ReserveToneQueue()) RaiseError(ErrorNumber::OutOfMemory);
      run.toneQueueObtained = true;
    }
    device.StartTone(warningToneDivisor, warningToneLength);
    // The clock is read at whatever point of a tick the tone began, so the first of the eight
    // ticks may come early.
    std::uint32_t last = device.ClockTicks();
    std::uint32_t passed = 0;
    while (passed < beepWaitTicks) {
      device.WaitForClockChange(last);
      const std::uint32_t now = device.ClockTicks();
      passed += now - last;
      last = now;
    }
  }
}

void EndConsoleTones() {
  if (run.device == nullptr) return;
  while (run.device->ToneSounding()) run.device->WaitForClockChange(run.device->ClockTicks());
  run.device->SilenceSpeaker();
}

void EndConsoleDisplay() {
  if (run.device == nullptr) return;
  ConsoleDevice& device = *run.device;
  if (run.started) {
    FollowDisplayChange();
    ShowCursorAtConsoleCursor();
    device.SetCursorShape(screenState.cursorShape);
    if (device.QueryDisplay().mode != run.startMode) device.RestoreDisplayMode(run.startMode);
    device.FlushDisplay();
  }
  device.GiveBackHost();
}

void SetCursorVisible(bool visible) {
  FollowDisplayChange();
  run.cursorVisible = visible;
  ShowCursorAtConsoleCursor();
  run.device->SetCursorShape(visible ? VisibleShape()
                                     : static_cast<std::uint16_t>(screenState.cursorShape | cursorHiddenFlag));
  run.device->FlushDisplay();
}

bool CursorVisible() noexcept { return run.cursorVisible; }

}  // namespace typestik
