// Screen output of the console: the 80x25 PC text screen with its scrolling window of rows 1 to
// 24, the warning beep, and the stop request raised by Ctrl+Break.
//
// On a taller or shorter host screen the window is rows 1 to rows-1 and the last row plays the
// part of row 25: every rule for rows 24 and 25 holds for rows-1 and rows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/text_value.h"

namespace typestik {

class ConsoleDevice;

struct ScreenState {
  std::uint8_t columns = 80;
  std::uint8_t rows = 25;
  std::uint8_t cursorRow = 1;
  std::uint8_t cursorColumn = 1;  // 0: a scroll is owed
  std::uint8_t attribute = 7;
  std::uint16_t cursorShape = 0;
  bool snowAvoidance = false;
};

extern ScreenState screenState;

// Set when Ctrl+Break (or a signal standing for it) arrives; cleared by the check point that acts
// on it. Written from signal handlers, hence atomic.
extern std::atomic<bool> stopRequested;

// The warning tone: 1,193,182 Hz / 1492 (799.7 Hz) for 0.247 s, then a wait of 8 clock ticks.
inline constexpr std::uint16_t warningToneDivisor = 1492;
inline constexpr std::chrono::milliseconds warningToneLength{247};
inline constexpr std::uint32_t beepWaitTicks = 8;

// Makes `device` the console's display, keyboard, tone and clock for the rest of the run, and
// hands the end of the program the console's parts of it (stop check, tone, report, display).
// Called once, before StartProgram, so that a stop request typed at once is honoured there.
// Calling it again starts the console afresh on another device (tests do).
void ConnectConsole(ConsoleDevice& device);

// Takes the screen state from the device, scrolls once when the cursor is on the last row, clears
// the stop request and starts watching for Ctrl+Break.
void StartConsole();

// Places bytes in consecutive cells from the cursor, wrapping and scrolling; no stop check.
void PutCells(const std::uint8_t* bytes, std::size_t length);

// Shows a text at the cursor after the stop check, moving it to a new row when it does not fit
// in the rest of this one but fits in a whole row.
void ShowText(const TextValue& text);

void EndScreenLine();

// Sounds `count` warning tones, waiting 8 clock ticks after each. Errors 5 and 7.
void Beep(std::int16_t count);

// The two halves of the console's end, run by the end of the program: the first lets a sounding
// tone finish and silences the speaker, the second gives the display back and removes the hooks.
// The second gives the host back its settings also when StartConsole never ran.
void EndConsoleTones();
void EndConsoleDisplay();

// --- shared with the line input

// The check point of the stop request: when one is pending it is cleared, the keys typed ahead
// are discarded, and the result is true. The end-of-program hook of the same name is this.
bool TakeStopRequest();

// Erases the cell before the cursor, across the row edge, and leaves the cursor on it; a scroll
// owed is done first. Nothing happens before row 1, column 1. The line editor's Backspace.
void EraseCellBehindCursor();

// Takes a change of the display at once, as every screen operation does first. True when one
// (since the last call) left the cursor away from what was written before it: the display was
// another program's meanwhile, and an answer being typed is no longer shown behind the cursor.
bool FollowDisplayAwayFromText();
// The same without following a change: whether one taken since the last call (by a screen
// operation) left the cursor away from the text.
bool TakeCursorMovedAway();

// Rows 2 to rows-1 move up, row rows-1 becomes blanks, the cursor goes to its column 1.
void ScrollWindow();

// Shows or hides the hardware cursor at the console's cursor; the shape is the one found at
// start. PutCells and EndScreenLine keep whatever was chosen here.
void SetCursorVisible(bool visible);
bool CursorVisible() noexcept;

// The device the console was connected to; null before ConnectConsole.
ConsoleDevice* ConnectedDevice() noexcept;

}  // namespace typestik
