// The Windows console device's output: cells, scrolling, the cursor, and the window followed
// when it is resized.
#include <windows.h>

#include <algorithm>

#include "console/display_size.h"
#include "console/windows/console_device.h"
#include "console/windows/console_internals.h"
#include "console/windows/window_follow.h"
#include "core/code_page_437.h"
#include "core/stops.h"

namespace typestik {

using namespace windows_console;

namespace {

// The PC's cursor shapes count scan lines of a cell eight lines high; the console counts the
// cursor's height in percent of the cell.
constexpr int cellScanLines = 8;
// The PC's light grey on black, of the blanks that a resize brings into the window.
constexpr std::uint8_t plainAttribute = 7;

// The PC shows 0 and 255 as empty cells.
wchar_t CellCharacter(std::uint8_t byte) {
  if (byte == 0 || byte == 255) return L' ';
  return static_cast<wchar_t>(Cp437Character(byte));
}

DWORD CursorSizeOf(std::uint16_t shape) {
  const int start = (shape >> 8) & 0x1F;
  const int end = shape & 0x1F;
  // A start below the end is the PC's cursor in two parts; the console's nearest is a block.
  const int lines = end >= start ? std::min(end - start + 1, cellScanLines) : cellScanLines;
  return static_cast<DWORD>(std::clamp(lines * 100 / cellScanLines, 1, 100));
}

// Rows `top` to `last` of the buffer, between the columns `left` and `right`, move up `by` rows;
// the rows they leave are blanks in `attribute`. Rows moved up by their number or more are only
// blanked.
bool MoveRowsUp(HANDLE output, short left, short right, int top, int last, int by,
                std::uint8_t attribute) {
  if (by <= last - top) {
    CHAR_INFO blank;
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = attribute;
    const SMALL_RECT moved{left, static_cast<short>(top + by), right, static_cast<short>(last)};
    return ScrollConsoleScreenBufferW(output, &moved, nullptr, COORD{left, static_cast<short>(top)},
                                      &blank) != FALSE;
  }
  const auto width = static_cast<DWORD>(right - left + 1);
  for (int row = top; row <= last; ++row) {
    DWORD written = 0;
    const COORD at{left, static_cast<short>(row)};
    if (!FillConsoleOutputCharacterW(output, L' ', width, at, &written) ||
        !FillConsoleOutputAttribute(output, attribute, width, at, &written)) {
      return false;
    }
  }
  return true;
}

// Whether the `count` cells from (x, y) on are all empty.
bool BlankFrom(HANDLE output, short x, short y, int count) {
  wchar_t cells[80];
  DWORD got = 0;
  count = std::clamp(count, 0, 80);
  if (!ReadConsoleOutputCharacterW(output, cells, static_cast<DWORD>(count), COORD{x, y}, &got)) {
    return true;
  }
  return std::all_of(cells, cells + got, [](wchar_t c) { return c == L' ' || c == L'\0'; });
}

}  // namespace

namespace windows_console {

std::uint16_t ShapeOfCursor(const CONSOLE_CURSOR_INFO& info) {
  const int lines =
      std::clamp((static_cast<int>(info.dwSize) * cellScanLines + 50) / 100, 1, cellScanLines);
  auto shape = static_cast<std::uint16_t>(((cellScanLines - lines) << 8) | (cellScanLines - 1));
  if (!info.bVisible) shape |= cursorHiddenFlag;
  return shape;
}

}  // namespace windows_console

short WindowsConsoleDevice::BufferColumn(std::uint8_t column) const noexcept {
  return static_cast<short>(windowLeft_ + column - 1);
}

short WindowsConsoleDevice::BufferRow(std::uint8_t row) const noexcept {
  return static_cast<short>(windowTop_ + row - 1);
}

void WindowsConsoleDevice::WriteCells(std::uint8_t row, std::uint8_t column,
                                      const std::uint8_t* bytes, std::size_t count,
                                      std::uint8_t attribute) {
  if (gone_ || row < 1 || row > rows_ || column < 1 || column > columns_ || count == 0) return;
  count = std::min<std::size_t>(count, columns_ - column + 1u);
  CHAR_INFO cells[80];
  for (std::size_t i = 0; i < count; ++i) {
    cells[i].Char.UnicodeChar = CellCharacter(bytes[i]);
    cells[i].Attributes = attribute;
  }
  const short x = BufferColumn(column);
  const short y = BufferRow(row);
  SMALL_RECT region{x, y, static_cast<short>(x + count - 1), y};
  if (!WriteConsoleOutputW(output_, cells, COORD{static_cast<short>(count), 1}, COORD{0, 0},
                           &region)) {
    LoseIfGone();
  }
}

// The rows below the first move up one, and the row they leave is blanked; a text window of one
// row is only blanked.
void WindowsConsoleDevice::ScrollRowsUp(std::uint8_t attribute) {
  if (gone_) return;
  if (!MoveRowsUp(output_, windowLeft_, windowRight_, windowTop_,
                  BufferRow(static_cast<std::uint8_t>(rows_ - 1)), 1, attribute)) {
    LoseIfGone();
  }
}

void WindowsConsoleDevice::PlaceCursor(std::uint8_t row, std::uint8_t column) {
  cursorX_.store(BufferColumn(column));
  cursorY_.store(BufferRow(row));
  if (!gone_) SetConsoleCursorPosition(output_, COORD{cursorX_.load(), cursorY_.load()});
}

void WindowsConsoleDevice::SetCursorShape(std::uint16_t shape) {
  if (gone_) return;
  const CONSOLE_CURSOR_INFO info{CursorSizeOf(shape),
                                 (shape & cursorHiddenFlag) == 0 ? TRUE : FALSE};
  SetConsoleCursorInfo(output_, &info);
}

// The console never changes the mode, and a console window has only the one.
void WindowsConsoleDevice::RestoreDisplayMode(std::uint8_t) {}

// Every cell operation has reached the console by the time it returns.
void WindowsConsoleDevice::FlushDisplay() {}

void WindowsConsoleDevice::Lose() {
  gone_ = true;
  RaiseStopRequest();
}

// A cell operation can fail without the console being gone: the window was made smaller, and the
// cells fall outside its buffer now. The console is gone only when it no longer answers at all.
void WindowsConsoleDevice::LoseIfGone() {
  DWORD mode = 0;
  if (!GetConsoleMode(output_, &mode)) Lose();
}

// The window made taller or shorter, or its buffer resized (which moves the cells, and the window
// with them). It is looked at before each screen operation rather than told by the console's
// buffer-size events, which a window resized within its buffer never sends. A window that only
// moved over its buffer (scrolled by its user) is no change: the text stays where it was written.
//
// The rows follow the new height, the columns stay as chosen at start, and the cursor stays
// where the console has it, over the text written so far; the text is brought into the window
// as FollowWindow says. A console that cut the cells the cursor was on (a buffer made shorter or
// narrower) may have put the cursor onto a row of earlier text: then the dialogue goes on at the
// cursor's column of a blank row below that text.
bool WindowsConsoleDevice::TakeDisplayChange(DisplayInfo& display) {
  if (givenBack_ || gone_) return false;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output_, &info)) return false;
  const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
  // A window of one row has no room for the text: the geometry waits for a usable one.
  if (height < fewestRows) return false;
  const auto rows = ScreenRowsOfHeight(height);
  if (rows == rows_ && info.dwSize.X == bufferWidth_ && info.dwSize.Y == bufferHeight_) return false;
  bufferWidth_ = info.dwSize.X;
  bufferHeight_ = info.dwSize.Y;
  const short left = info.srWindow.Left;
  const short right = info.srWindow.Right;
  // Where the cursor was put last; the console moves it only when it cuts the buffer.
  const short placedX = cursorX_.load();
  const bool cursorMoved =
      info.dwCursorPosition.X != placedX || info.dwCursorPosition.Y != cursorY_.load();

  WindowFollow follow = FollowWindow(info.srWindow.Top, height, info.dwSize.Y, rows - 1,
                                     info.dwCursorPosition.Y);
  if (follow.windowMovesBy != 0) {
    const auto by = static_cast<short>(follow.windowMovesBy);
    const SMALL_RECT moved{0, by, 0, by};
    // A window that cannot move over its buffer stays, and its rows make the room.
    if (!SetConsoleWindowInfo(output_, FALSE, &moved)) {
      follow = FollowWindow(info.srWindow.Top, height, info.srWindow.Top + height, rows - 1,
                            std::max<int>(info.dwCursorPosition.Y, info.srWindow.Top));
    }
  }
  const int top = follow.windowTop;
  if (follow.rowsMoveUp > 0) {
    MoveRowsUp(output_, left, right, top, top + height - 1, follow.rowsMoveUp, plainAttribute);
  }
  const int cursorY = std::clamp(follow.cursorRow, top, top + rows - 2);
  const short cursorX = static_cast<short>(
      std::clamp<int>(placedX, left, std::min(left + columns_, int{info.dwSize.X}) - 1));
  // The row the console moved the cursor onto holds earlier text when any of its cells does, also
  // left of the cursor's column only (a short menu row under a long prompt's answer).
  if (cursorMoved && !BlankFrom(output_, left, static_cast<short>(cursorY), columns_)) {
    MoveRowsUp(output_, left, right, top, cursorY, 1, plainAttribute);
  }

  rows_ = rows;
  windowLeft_ = left;
  windowRight_ = right;
  windowTop_ = static_cast<short>(top);
  cursorY_.store(static_cast<short>(cursorY));
  cursorX_.store(cursorX);
  SetConsoleCursorPosition(output_, COORD{cursorX, static_cast<short>(cursorY)});
  display = QueryDisplay();
  return true;
}

}  // namespace typestik
