// Screen output of the console: the 80x25 PC text screen with its scrolling window of rows 1 to
// 24, the warning beep, and the stop request raised by Ctrl+Break.
#pragma once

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

// Takes the screen state from the device, scrolls once when the cursor is on the last row, clears
// the stop request and starts watching for Ctrl+Break. The device stays in use until the end.
void StartConsole(ConsoleDevice& device);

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
void EndConsoleTones();
void EndConsoleDisplay();

}  // namespace typestik
