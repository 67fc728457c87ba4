/*
 * Plays the screen, keyboard, speaker and clock in memory, so that a test can script the input and
 * look at the outcome. Cells lie row by row and are addressed from 1; keys and breaks share one
 * queue and take effect in the order they were pushed. Tones are timed by now_, which
 * WaitForClockChange moves on without sleeping. The watched stop flag links the parts: ReachKey
 * and ReadKey raise it, and GiveBackHost lets go of it.
 */
#include "support/memory_device.h"

#include <algorithm>
#include <stdexcept>

namespace typestik {
// Two rows are the least, since scrolling leaves the last row out and needs one above it. The
// cells and the cursor's limits are worked out from columns_ and rows_, so those two must be
// declared before them.
MemoryDevice::MemoryDevice(MemoryScreenSetup setup)
    : mode_(setup.mode),
      columns_(ColumnsOfMode(setup.mode)),
      rows_(std::max<std::uint8_t>(setup.rows, 2)),
      cells_(static_cast<std::size_t>(columns_) * rows_),
      cursorRow_(std::clamp<std::uint8_t>(setup.cursorRow, 1, rows_)),
      cursorColumn_(std::clamp<std::uint8_t>(setup.cursorColumn, 1, columns_)),
      cursorShape_(setup.cursorShape) {}

MemoryDevice::Cell& MemoryDevice::At(int row, int column) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) {
    throw std::out_of_range("cell outside the screen");
  }
  // With 80 columns, row 2, column 3 is index 1 * 80 + 2 = 82.
  return cells_[static_cast<std::size_t>(row - 1) * columns_ + static_cast<std::size_t>(column - 1)];
}

const MemoryDevice::Cell& MemoryDevice::CellAt(int row, int column) const {
  return const_cast<MemoryDevice*>(this)->At(row, column);
}

void MemoryDevice::SetCell(int row, int column, Cell cell) { At(row, column) = cell; }

std::string MemoryDevice::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    text.push_back(static_cast<char>(CellAt(row, column).character));
  }
  return text;
}

std::string MemoryDevice::TrimmedRowText(int row) const {
  std::string text = RowText(row);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void MemoryDevice::FillRow(int row, std::string_view bytes, std::uint8_t attribute) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), columns_);
  for (std::size_t i = 0; i < n; ++i) {
    At(row, static_cast<int>(i) + 1) = Cell{static_cast<std::uint8_t>(bytes[i]), attribute};
  }
}

DisplayInfo MemoryDevice::QueryDisplay() {
  return DisplayInfo{mode_, 0, rows_, cursorRow_, cursorColumn_, cursorShape_};
}

// Cells past the end of the row are not written: the console never asks for them, and video
// memory would put them on the next row, which no caller wants either.
void MemoryDevice::WriteCells(std::uint8_t row, std::uint8_t column, const std::uint8_t* bytes,
                              std::size_t count, std::uint8_t attribute) {
  for (std::size_t i = 0; i < count && column + i <= columns_; ++i) {
    At(row, static_cast<int>(column + i)) = Cell{bytes[i], attribute};
  }
}

void MemoryDevice::ScrollRowsUp(std::uint8_t attribute) {
  const std::size_t width = columns_;
  // The last row never scrolls: of 25 rows, 2 to 24 move up to 1 to 23, row 24 is blanked and row
  // 25 stays.
  const std::size_t windowRows = rows_ - 1u;
  std::copy(cells_.begin() + static_cast<std::ptrdiff_t>(width),
            cells_.begin() + static_cast<std::ptrdiff_t>(windowRows * width), cells_.begin());
  std::fill(cells_.begin() + static_cast<std::ptrdiff_t>((windowRows - 1) * width),
            cells_.begin() + static_cast<std::ptrdiff_t>(windowRows * width), Cell{' ', attribute});
  ++scrollCount_;
}

void MemoryDevice::Grow(std::uint8_t rows, bool cursorPastRowEnd) {
  if (rows <= rows_) return;
  // The width is unchanged, so old cells keep their places and the new rows follow them.
  cells_.resize(static_cast<std::size_t>(columns_) * rows);
  rows_ = rows;
  displayChanged_ = true;
  cursorPastRowEnd_ = cursorPastRowEnd;
}

bool MemoryDevice::TakeDisplayChange(DisplayInfo& display) {
  if (!displayChanged_) return false;
  // A change is reported once; two growths before this call come out as one, with the latest size.
  displayChanged_ = false;
  display = QueryDisplay();
  display.cursorPastRowEnd = cursorPastRowEnd_;
  return true;
}

void MemoryDevice::PlaceCursor(std::uint8_t row, std::uint8_t column) {
  cursorRow_ = row;
  cursorColumn_ = column;
}

void MemoryDevice::SetCursorShape(std::uint16_t shape) { cursorShape_ = shape; }

void MemoryDevice::RestoreDisplayMode(std::uint8_t mode) {
  mode_ = mode;
  ++modeRestoreCount_;
}

void MemoryDevice::FlushDisplay() { ++flushCount_; }

void MemoryDevice::PushKey(Key key) { keys_.push_back(QueuedKey{key, false}); }

void MemoryDevice::PushText(std::string_view text) {
  for (const char c : text) PushKey(CharacterKey(static_cast<std::uint8_t>(c)));
}

void MemoryDevice::PushBreak() { keys_.push_back(QueuedKey{Key{}, true}); }

std::size_t MemoryDevice::keysWaiting() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(keys_.begin(), keys_.end(), [](const QueuedKey& k) { return !k.isBreak; }));
}

// A break acts when the queue reaches it, not when it is pushed. The key behind it still counts as
// waiting, so PollKey can return true just after the flag was raised.
bool MemoryDevice::ReachKey() {
  while (!keys_.empty() && keys_.front().isBreak) {
    keys_.pop_front();
    if (stopFlag_ != nullptr) stopFlag_->store(true);
  }
  return !keys_.empty();
}

bool MemoryDevice::PollKey() { return ReachKey(); }

std::optional<Key> MemoryDevice::ReadKey() {
  if (stopFlag_ != nullptr && stopFlag_->load()) return std::nullopt;
  const bool waiting = ReachKey();
  // ReachKey may just have raised the flag; the key behind the break then stays queued.
  if (stopFlag_ != nullptr && stopFlag_->load()) return std::nullopt;
  if (!waiting) {
    if (stopFlag_ == nullptr) {
      throw std::logic_error("key wait on an empty queue with no stop flag watched");
    }
    // An empty queue would mean waiting forever, so the flag is raised to end the run, and the
    // stop is counted.
    ++emptyQueueStops_;
    stopFlag_->store(true);
    return std::nullopt;
  }
  const Key key = keys_.front().key;
  keys_.pop_front();
  return key;
}

// The type-ahead buffer is emptied; a Ctrl+Break further on in the queue has not been pressed
// yet and stays.
void MemoryDevice::FlushKeys() {
  ++flushKeysCount_;
  while (!keys_.empty() && !keys_.front().isBreak) keys_.pop_front();
}

// Only the address is kept: the flag must live until GiveBackHost or another call here replaces
// it.
void MemoryDevice::WatchBreakKey(std::atomic<bool>& flag) { stopFlag_ = &flag; }

bool MemoryDevice::ReserveToneQueue() {
  if (refuseToneQueue_) return false;
  toneQueueReserved_ = true;
  return true;
}

void MemoryDevice::StartTone(std::uint16_t divisor, std::chrono::milliseconds length) {
  const std::uint64_t begins = speaker_.Start(now_, length);
  tones_.push_back(ToneRecord{divisor, length, now_, begins});
  silenced_ = false;
}

bool MemoryDevice::ToneSounding() { return speaker_.Sounding(now_); }

void MemoryDevice::SilenceSpeaker() {
  speaker_.Silence(now_);
  silenced_ = true;
  if (onEndStep) onEndStep("silenced");
}

std::uint32_t MemoryDevice::ClockTicks() { return TickOf(now_); }

void MemoryDevice::WaitForClockChange(std::uint32_t seen) {
  ++clockWaits_;
  // If the tick has already moved on from `seen`, time stands still, so a late caller loses no
  // tick.
  if (ClockTicks() != seen) return;
  now_ = NextTickStart(now_);
}

void MemoryDevice::GiveBackHost() {
  givenBack_ = true;
  // Breaks reached after this are dropped from the queue without raising a flag.
  stopFlag_ = nullptr;
  if (onEndStep) onEndStep("given back");
}

}  // namespace typestik
