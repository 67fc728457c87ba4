// An in-memory PC text screen, keyboard, speaker and clock, for tests.
//
// The screen is a grid of character and attribute cells (25 rows of 80 or 40 cells unless told
// otherwise), filled with blanks in attribute 7 and with the cursor at row 1, column 1 until the
// test says otherwise. Keys come from a type-ahead queue that the test fills before (or while) the
// console reads; tones are recorded; the clock only moves when the test or a wait moves it.
//
// It never lets a test hang:
// - A key wait on an empty queue (ReadKey, and the line editor waiting for a key) acts as if
//   Ctrl+Break had been pressed then: it sets the watched stop flag, counts the event in
//   emptyQueueStops(), and returns no key. The console then ends the program at its stop check,
//   so a flow test that runs out of keys ends with ProgramEnded. With no stop flag watched
//   (StartConsole never ran) it throws std::logic_error instead.
// - WaitForClockChange moves the clock itself on to the next tick, so the beep's 8-tick wait and
//   the end's wait for a sounding tone pass in simulated time; the time they took shows in
//   ClockTicks() and in now().
//
// Time runs in cycles of the PC's 1,193,182 Hz timer clock: one system-clock tick is 65,536
// cycles, and a tone of 0.247 s lasts 294,716 of them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/device.h"
#include "console/timer_cycles.h"

namespace typestik {

struct MemoryScreenSetup {
  std::uint8_t mode = textMode80;  // textMode40 (or 0) for 40 columns
  std::uint8_t rows = 25;
  std::uint8_t cursorRow = 1;
  std::uint8_t cursorColumn = 1;
  std::uint16_t cursorShape = normalCursorShape;
};

class MemoryDevice final : public ConsoleDevice {
 public:
  struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 7;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  struct ToneRecord {
    std::uint16_t divisor;
    std::chrono::milliseconds length;
    std::uint64_t startedAt;  // cycles: when StartTone was called
    std::uint64_t sounds;     // cycles: when the tone begins to sound (after those before it)
  };

  explicit MemoryDevice(MemoryScreenSetup setup = {});

  // --- the screen, for the test
  std::uint8_t columns() const noexcept { return columns_; }
  std::uint8_t rows() const noexcept { return rows_; }
  const Cell& CellAt(int row, int column) const;  // 1-based
  void SetCell(int row, int column, Cell cell);
  // The bytes of a row, all `columns` of them.
  std::string RowText(int row) const;
  // The same without the blanks at its end.
  std::string TrimmedRowText(int row) const;
  // Places bytes on a row from column 1, as another program left them; attribute as given.
  void FillRow(int row, std::string_view bytes, std::uint8_t attribute = 7);
  std::uint8_t cursorRow() const noexcept { return cursorRow_; }
  std::uint8_t cursorColumn() const noexcept { return cursorColumn_; }
  std::uint16_t cursorShape() const noexcept { return cursorShape_; }
  bool cursorVisible() const noexcept { return (cursorShape_ & cursorHiddenFlag) == 0; }
  // Pretends another program switched the display to another mode (for the end's mode check).
  void SwitchMode(std::uint8_t mode) noexcept { mode_ = mode; }
  std::uint8_t mode() const noexcept { return mode_; }
  // The display grows, as a terminal window does: blank rows are added at the bottom, the cursor
  // stays, and the console takes the change at its next operation. `cursorPastRowEnd` says what
  // a terminal that rejoined a wrapped row would: the cursor may stand past its row's last cell.
  void Grow(std::uint8_t rows, bool cursorPastRowEnd = false);
  int scrollCount() const noexcept { return scrollCount_; }
  int flushCount() const noexcept { return flushCount_; }
  int modeRestoreCount() const noexcept { return modeRestoreCount_; }

  // --- the keyboard, for the test
  void PushKey(Key key);
  // One key per byte, as the PC keyboard types it (scan codes of the US layout).
  void PushText(std::string_view text);
  // Ctrl+Break, pressed when the keyboard reaches this place of the queue: it sets the stop flag
  // and never becomes a key.
  void PushBreak();
  std::size_t keysWaiting() const noexcept;
  int emptyQueueStops() const noexcept { return emptyQueueStops_; }
  int flushKeysCount() const noexcept { return flushKeysCount_; }
  bool watchingBreakKey() const noexcept { return stopFlag_ != nullptr; }

  // --- tone and clock, for the test
  const std::vector<ToneRecord>& tones() const noexcept { return tones_; }
  bool speakerSilenced() const noexcept { return silenced_; }
  // Makes ReserveToneQueue fail, as when there is no memory left for the tone queue.
  void RefuseToneQueue(bool refuse) noexcept { refuseToneQueue_ = refuse; }
  std::uint64_t now() const noexcept { return now_; }
  void AdvanceCycles(std::uint64_t cycles) noexcept { now_ += cycles; }
  void AdvanceTicks(std::uint32_t ticks) noexcept { now_ += std::uint64_t{ticks} * cyclesPerTick; }
  int clockWaits() const noexcept { return clockWaits_; }
  bool hostGivenBack() const noexcept { return givenBack_; }
  // Called as the end reaches the device: with "silenced" when the speaker is silenced, with
  // "given back" when the host is given back, for a test that looks at what else the end has
  // done by then.
  std::function<void(std::string_view)> onEndStep;

  // --- ConsoleDevice
  DisplayInfo QueryDisplay() override;
  void WriteCells(std::uint8_t row, std::uint8_t column, const std::uint8_t* bytes,
                  std::size_t count, std::uint8_t attribute) override;
  void ScrollRowsUp(std::uint8_t attribute) override;
  void PlaceCursor(std::uint8_t row, std::uint8_t column) override;
  void SetCursorShape(std::uint16_t shape) override;
  void RestoreDisplayMode(std::uint8_t mode) override;
  void FlushDisplay() override;
  bool PollKey() override;
  std::optional<Key> ReadKey() override;
  void FlushKeys() override;
  void WatchBreakKey(std::atomic<bool>& flag) override;
  bool ReserveToneQueue() override;
  void StartTone(std::uint16_t divisor, std::chrono::milliseconds length) override;
  bool ToneSounding() override;
  void SilenceSpeaker() override;
  std::uint32_t ClockTicks() override;
  void WaitForClockChange(std::uint32_t seen) override;
  void GiveBackHost() override;
  bool TakeDisplayChange(DisplayInfo& display) override;

 private:
  struct QueuedKey {
    Key key;
    bool isBreak;
  };

  Cell& At(int row, int column);
  // Acts on Ctrl+Break presses at the front of the queue; true when a key is then waiting.
  bool ReachKey();

  std::uint8_t mode_;
  std::uint8_t columns_;
  std::uint8_t rows_;
  std::vector<Cell> cells_;
  std::uint8_t cursorRow_;
  std::uint8_t cursorColumn_;
  std::uint16_t cursorShape_;
  bool displayChanged_ = false;
  bool cursorPastRowEnd_ = false;
  int scrollCount_ = 0;
  int flushCount_ = 0;
  int modeRestoreCount_ = 0;

  std::deque<QueuedKey> keys_;
  std::atomic<bool>* stopFlag_ = nullptr;
  int emptyQueueStops_ = 0;
  int flushKeysCount_ = 0;

  std::vector<ToneRecord> tones_;
  bool toneQueueReserved_ = false;
  bool refuseToneQueue_ = false;
  bool silenced_ = false;
  ToneReckoning speaker_;
  std::uint64_t now_ = 0;
  int clockWaits_ = 0;
  bool givenBack_ = false;
};

}  // namespace typestik
