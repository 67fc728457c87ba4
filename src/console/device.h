// The display, keyboard, speaker and clock beneath the console, as one small interface.
//
// Its implementations: the host's console (posix/terminal_device.h on Linux,
// windows/console_device.h on Windows), the script mode's device, which types the answers given
// (script_device.h) and an in-memory PC screen for tests (memory_device.h). The console's screen
// output and line input are written once against this interface. Rows and columns are counted
// from 1 everywhere, as in ScreenState.
//
// None of these operations reports a failure: a device that can no longer reach its display
// drops the output, and one whose keyboard is gone raises the stop request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "console/keys.h"
#include "core/stops.h"

namespace typestik {

// Display modes of the PC that the console tells apart: 0 and 1 are the 40-column text modes,
// 2 and 3 the 80-column colour ones, 7 the monochrome one.
inline constexpr std::uint8_t textMode40 = 1;
inline constexpr std::uint8_t textMode80 = 3;
inline constexpr std::uint8_t monochromeTextMode = 7;

// Cells per screen row in a display mode: 40 in the 40-column text modes, 80 in the others.
constexpr std::uint8_t ColumnsOfMode(std::uint8_t mode) noexcept { return mode <= textMode40 ? 40 : 80; }

// Cursor shapes: start scan line in the high byte, end scan line in the low byte, and bit 13 for
// a hidden cursor, as the PC's display keeps them.
inline constexpr std::uint16_t cursorHiddenFlag = 0x2000;
inline constexpr std::uint16_t normalCursorShape = 0x0607;

// The 1,193,182 Hz clock that the PC derives its tones and its system clock from; one tick of the
// system clock is 65,536 of its cycles (18.2 ticks a second).
inline constexpr std::uint32_t timerClockHz = 1'193'182;
inline constexpr std::uint32_t cyclesPerTick = 65'536;

struct DisplayInfo {
  std::uint8_t mode = textMode80;
  std::uint8_t page = 0;
  // Height of the screen: 25 on the PC; on a terminal its height, whose last row plays row 25.
  std::uint8_t rows = 25;
  std::uint8_t cursorRow = 1;
  std::uint8_t cursorColumn = 1;
  std::uint16_t cursorShape = normalCursorShape;
  // From a display change: other programs wrote to the display while the console was away from
  // it (a terminal job suspended and resumed), so the cursor no longer stands right after what the
  // console wrote last.
  bool cursorMovedAway = false;
  // From a display change: the cursor may stand past the last cell of its row (a terminal that
  // rejoined a wrapped line as its window widened leaves it on the last column, or beyond the
  // columns used), so the next cell written goes to the next row, never over that last cell.
  bool cursorPastRowEnd = false;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // --- display
  virtual DisplayInfo QueryDisplay() = 0;
  // Puts `count` bytes with one attribute into consecutive cells of one row from `column` on.
  // Every byte shows as its code page 437 glyph; none acts as a control.
  virtual void WriteCells(std::uint8_t row, std::uint8_t column, const std::uint8_t* bytes,
                          std::size_t count, std::uint8_t attribute) = 0;
  // Rows 2 to rows-1 move up one row, row rows-1 becomes blanks in `attribute`, the last row is
  // untouched.
  virtual void ScrollRowsUp(std::uint8_t attribute) = 0;
  virtual void PlaceCursor(std::uint8_t row, std::uint8_t column) = 0;
  virtual void SetCursorShape(std::uint16_t shape) = 0;
  virtual void RestoreDisplayMode(std::uint8_t mode) = 0;
  // Everything written since the last call reaches the display now, in one piece. A screen
  // operation ends with it, so that a terminal sees each operation as one write.
  virtual void FlushDisplay() = 0;

  // --- keyboard
  // Whether a key waits in the type-ahead, without taking it.
  virtual bool PollKey() = 0;
  // Takes the next key, waiting for one. Gives nothing, at once, when the stop flag is set or
  // becomes set while waiting: the caller acts on the stop request and may wait again. A device
  // whose display can change may also give nothing when it has changed, for the caller to take
  // the change (TakeDisplayChange) before it waits again.
  virtual std::optional<Key> ReadKey() = 0;
  virtual void FlushKeys() = 0;
  // From now on every stop-key press (and on a host whatever stands for it) sets `flag` and never
  // reaches the type-ahead. On every host the stop key, and the signals or console events that
  // stand for it, end in the process's stop request (core/stops.h), which is handed the
  // flag here; a device that looks at the flag itself keeps it as well.
  virtual void WatchBreakKey(std::atomic<bool>& flag) { WatchStopRequests(&flag); }

  // --- tone
  // Obtains the storage for tones that wait their turn; false when there is none to be had.
  virtual bool ReserveToneQueue() = 0;
  // A tone of timerClockHz / divisor Hz, sounding after any tone still sounding; returns at once.
  virtual void StartTone(std::uint16_t divisor, std::chrono::milliseconds length) = 0;
  virtual bool ToneSounding() = 0;
  virtual void SilenceSpeaker() = 0;

  // --- clock
  // The system clock: ticks of 65,536 / 1,193,182 s.
  virtual std::uint32_t ClockTicks() = 0;
  // Returns once ClockTicks() differs from `seen`, without spinning on the processor.
  virtual void WaitForClockChange(std::uint32_t seen) = 0;

  // --- a display whose size can change
  // Whether the display has changed its size since the last call (a terminal window resized).
  // When it has, the device has set its window up again for the new size, and `display` is
  // filled as QueryDisplay fills it, with the cursor where the display now has it. A display of
  // a fixed size keeps this default.
  virtual bool TakeDisplayChange(DisplayInfo& display) {
    static_cast<void>(display);
    return false;
  }

  // --- the end
  // Removes the stop-key watch and gives back to the host everything the device changed when it
  // took over the display and keyboard. Safe to call more than once.
  virtual void GiveBackHost() = 0;
};

}  // namespace typestik
