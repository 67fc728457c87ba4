#include "console/windows/console_device.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include "console/host_console.h"
#include "console/timer_cycles.h"
#include "console/windows/window_follow.h"
#include "core/code_page_437.h"
#include "core/exit_stack.h"
#include "core/windows/stops.h"

namespace typestik {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t keysKeptAhead = 4096;
constexpr std::size_t maxWaitingTones = 16;
constexpr DWORD recordsPerRead = 64;
// The PC's cursor shapes count scan lines of a cell eight lines high; the console counts the
// cursor's height in percent of the cell.
constexpr int cellScanLines = 8;
// The PC's light grey on black, of the blanks that a resize brings into the window.
constexpr std::uint8_t plainAttribute = 7;

constexpr wchar_t keyBeforeClosingPrompt[] = L"Press any key to close this window . . . ";

// --- what the exit actions share with the device

std::atomic<WindowsConsoleDevice*> activeDevice{nullptr};

// The process's exit actions (a crash, abort(), exit(), a close event) give the console back.
void RestoreActiveDevice() noexcept {
  if (WindowsConsoleDevice* device = activeDevice.load()) device->RestoreAfterCrash();
}

constexpr ExitStep consoleExitStep{.urgent = &RestoreActiveDevice};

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

std::uint16_t ShapeOfCursor(const CONSOLE_CURSOR_INFO& info) {
  const int lines =
      std::clamp((static_cast<int>(info.dwSize) * cellScanLines + 50) / 100, 1, cellScanLines);
  auto shape = static_cast<std::uint16_t>(((cellScanLines - lines) << 8) | (cellScanLines - 1));
  if (!info.bVisible) shape |= cursorHiddenFlag;
  return shape;
}

ConsoleKeyRecord KeyRecordOf(const KEY_EVENT_RECORD& key) {
  return ConsoleKeyRecord{key.bKeyDown != FALSE,
                          key.wRepeatCount,
                          key.wVirtualKeyCode,
                          key.wVirtualScanCode,
                          static_cast<char16_t>(key.uChar.UnicodeChar),
                          key.dwControlKeyState};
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

std::unique_ptr<WindowsConsoleDevice> WindowsConsoleDevice::OpenProcessConsole() {
  const auto open = [](const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  };
  HANDLE input = open(L"CONIN$");
  HANDLE output = open(L"CONOUT$");
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
    throw ConsoleRefused(std::string(noConsoleMessage));
  }
  try {
    return std::make_unique<WindowsConsoleDevice>(input, output, true);
  } catch (...) {
    ::CloseHandle(input);
    ::CloseHandle(output);
    throw;
  }
}

WindowsConsoleDevice::WindowsConsoleDevice(void* input, void* output, bool ownsHandles)
    : input_(input), output_(output), ownsHandles_(false) {
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  CONSOLE_CURSOR_INFO cursor{};
  if (!GetConsoleMode(input_, &inputMode) || !GetConsoleMode(output_, &outputMode) ||
      !GetConsoleScreenBufferInfo(output_, &info)) {
    throw ConsoleRefused(std::string(noConsoleMessage));
  }
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (width < 40) throw ConsoleRefused(std::string(narrowConsoleMessage));
  if (height < 2) throw ConsoleRefused(std::string(shortConsoleMessage));
  ownsHandles_ = ownsHandles;
  columns_ = width >= 80 ? 80 : 40;
  mode_ = width >= 80 ? textMode80 : textMode40;
  rows_ = static_cast<std::uint8_t>(std::min(height, 255));
  windowLeft_ = info.srWindow.Left;
  windowTop_ = info.srWindow.Top;
  windowRight_ = info.srWindow.Right;
  bufferWidth_ = info.dwSize.X;
  bufferHeight_ = info.dwSize.Y;
  startRow_ = static_cast<std::uint8_t>(
      std::clamp(info.dwCursorPosition.Y - windowTop_ + 1, 1, int{rows_}));
  startColumn_ = static_cast<std::uint8_t>(
      std::clamp(info.dwCursorPosition.X - windowLeft_ + 1, 1, int{columns_}));
  cursorX_.store(BufferColumn(startColumn_));
  cursorY_.store(BufferRow(startRow_));
  if (GetConsoleCursorInfo(output_, &cursor)) {
    savedCursorSize_ = cursor.dwSize;
    savedCursorVisible_ = cursor.bVisible != FALSE;
    startShape_ = ShapeOfCursor(cursor);
  }
  savedInputMode_ = inputMode;
  savedOutputMode_ = outputMode;
  // A console that no other process shares was made for typestik: it closes with it.
  DWORD processes[2];
  ownedAlone_ = GetConsoleProcessList(processes, 2) == 1;

  clockEpoch_ = Clock::now();
  ForgetStopRequests();
  activeDevice.store(this);
  // The process's control handler, crash filter and abort handler (core/stops.h): caught for the
  // whole process (by a script, say) they stay; otherwise the device holds them until it goes.
  if (!WaysOutCaught()) {
    CatchWaysOut();
    ownsSignals_ = true;
  }
  NoteEndHasRun(false);
  PushExitStep(consoleExitStep);
  // No line editing, no echo, no Ctrl+C processing, no mouse or window events, no VT sequences;
  // the quick-edit and insert settings stay the user's.
  const DWORD raw =
      inputMode &
      ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                          ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
  SetConsoleMode(input_, raw);
}

WindowsConsoleDevice::~WindowsConsoleDevice() {
  GiveBackHost();
  DropExitStep(consoleExitStep);
  if (ownsSignals_) ReleaseWaysOut();
  if (ownsHandles_) {
    ::CloseHandle(input_);
    ::CloseHandle(output_);
  }
}

bool WindowsConsoleDevice::consoleClosing() const noexcept {
  return CloseEventArrived();
}

short WindowsConsoleDevice::BufferColumn(std::uint8_t column) const noexcept {
  return static_cast<short>(windowLeft_ + column - 1);
}

short WindowsConsoleDevice::BufferRow(std::uint8_t row) const noexcept {
  return static_cast<short>(windowTop_ + row - 1);
}

DisplayInfo WindowsConsoleDevice::QueryDisplay() {
  const auto row =
      static_cast<std::uint8_t>(std::clamp(cursorY_.load() - windowTop_ + 1, 1, int{rows_}));
  const auto column =
      static_cast<std::uint8_t>(std::clamp(cursorX_.load() - windowLeft_ + 1, 1, int{columns_}));
  return DisplayInfo{mode_, 0, rows_, row, column, startShape_};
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

bool WindowsConsoleDevice::StopPending() const noexcept {
  return StopRequestPending();
}

void WindowsConsoleDevice::Take(const ConsoleKeyRecord& record) {
  const KeyRecordMeaning meaning = MeaningOfKeyRecord(record);
  if (meaning.kind == KeyRecordMeaning::Stop) {
    RaiseStopRequest();
  } else if (meaning.kind == KeyRecordMeaning::Press) {
    for (int i = 0; i < meaning.repeat && keys_.size() < keysKeptAhead; ++i)
      keys_.push_back(meaning.key);
  }
}

void WindowsConsoleDevice::ReadInput() {
  while (!gone_ && keys_.size() < keysKeptAhead) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &waiting)) {
      Lose();
      return;
    }
    if (waiting == 0) return;
    INPUT_RECORD records[recordsPerRead];
    DWORD got = 0;
    if (!ReadConsoleInputW(input_, records, std::min(waiting, recordsPerRead), &got)) {
      Lose();
      return;
    }
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType == KEY_EVENT) Take(KeyRecordOf(records[i].Event.KeyEvent));
    }
  }
}

bool WindowsConsoleDevice::PollKey() {
  if (keys_.empty()) ReadInput();
  return !keys_.empty();
}

std::optional<Key> WindowsConsoleDevice::ReadKey() {
  for (;;) {
    if (!keys_.empty()) {
      const Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    if (StopPending()) return std::nullopt;
    if (gone_) {
      // No key will ever come: every wait on a lost console is a stop request.
      RaiseStopRequest();
      return std::nullopt;
    }
    ReadInput();
    if (!keys_.empty() || gone_ || StopPending()) continue;
    // The input handle is signalled while any record waits, keys or not; ReadInput has taken
    // them all, so this wait lasts until the next record or a wake-up.
    HANDLE waits[2] = {input_, WakeEvent()};
    const DWORD woke = WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE,
                                              waits[1] != nullptr ? INFINITE : 100);
    if (woke == WAIT_FAILED) Lose();
  }
}

void WindowsConsoleDevice::FlushKeys() {
  keys_.clear();
  if (!gone_) FlushConsoleInputBuffer(input_);
}

void WindowsConsoleDevice::WatchBreakKey(std::atomic<bool>& flag) {
  watchedFlag_ = &flag;
  WatchStopRequests(&flag);
}

bool WindowsConsoleDevice::ReserveToneQueue() {
  if (toneQueueReserved_) return true;
  try {
    tones_.reserve(maxWaitingTones);
  } catch (const std::bad_alloc&) {
    return false;
  }
  toneQueueReserved_ = true;
  // Without a thread of its own no tone can be made; the program's timing stays as it is.
  try {
    toneThread_ = std::thread(&WindowsConsoleDevice::ToneThread, this);
  } catch (const std::system_error&) {
  }
  return true;
}

void WindowsConsoleDevice::StartTone(std::uint16_t divisor, std::chrono::milliseconds length) {
  const std::uint64_t now = CyclesNow();
  const std::uint64_t begins = std::max(now, tonesEnd_);
  tonesEnd_ = begins + CyclesOf(length);
  if (!toneThread_.joinable() || divisor == 0) return;
  const ToneRequest tone{begins, (timerClockHz + divisor / 2u) / divisor,
                         static_cast<std::uint32_t>(std::max<std::int64_t>(length.count(), 0))};
  {
    const std::lock_guard<std::mutex> hold(toneLock_);
    if (tones_.size() >= maxWaitingTones) return;
    tones_.push_back(tone);
  }
  toneWake_.notify_one();
}

// Beep blocks for the tone's length, so it sounds here, each tone when its turn comes by the
// program's clock.
void WindowsConsoleDevice::ToneThread() {
  std::unique_lock<std::mutex> hold(toneLock_);
  for (;;) {
    toneWake_.wait(hold, [this] { return toneThreadEnds_ || !tones_.empty(); });
    if (toneThreadEnds_) return;
    const ToneRequest tone = tones_.front();
    const auto due = clockEpoch_ + NanosecondsFromCycles(tone.beginsAt);
    if (toneWake_.wait_until(hold, due, [this, &tone] {
          return toneThreadEnds_ || tones_.empty() || tones_.front().beginsAt != tone.beginsAt;
        })) {
      continue;  // ended, silenced, or a different tone is first now
    }
    tones_.erase(tones_.begin());
    hold.unlock();
    Beep(tone.hertz, tone.milliseconds);
    hold.lock();
  }
}

void WindowsConsoleDevice::EndToneThread() {
  if (!toneThread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> hold(toneLock_);
    toneThreadEnds_ = true;
    tones_.clear();
  }
  toneWake_.notify_one();
  toneThread_.join();
}

bool WindowsConsoleDevice::ToneSounding() {
  return CyclesNow() < tonesEnd_;
}

void WindowsConsoleDevice::SilenceSpeaker() {
  {
    const std::lock_guard<std::mutex> hold(toneLock_);
    tones_.clear();
  }
  toneWake_.notify_one();
  tonesEnd_ = std::min(tonesEnd_, CyclesNow());
}

std::uint64_t WindowsConsoleDevice::CyclesNow() const {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - clockEpoch_).count();
  return CyclesFromNanoseconds(static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0)));
}

std::uint32_t WindowsConsoleDevice::ClockTicks() {
  return static_cast<std::uint32_t>(CyclesNow() / cyclesPerTick);
}

void WindowsConsoleDevice::WaitForClockChange(std::uint32_t seen) {
  for (;;) {
    const std::uint64_t now = CyclesNow();
    if (static_cast<std::uint32_t>(now / cyclesPerTick) != seen) return;
    const std::uint64_t next = (now / cyclesPerTick + 1) * cyclesPerTick;
    const auto due = clockEpoch_ + NanosecondsFromCycles(next);
    // A stop key among the input records (a VK_CANCEL key record) counts at once, not only at the
    // next read of a key: the records are taken into the type-ahead while the clock is awaited.
    ReadInput();
    if (gone_ || StopPending() || keys_.size() >= keysKeptAhead) {
      std::this_thread::sleep_until(due);
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    if (left > 0) WaitForSingleObject(input_, static_cast<DWORD>(left));
  }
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
  if (height < 2) return false;
  const auto rows = static_cast<std::uint8_t>(std::min(height, 255));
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

void WindowsConsoleDevice::GiveBackHost() {
  if (givenBack_) return;
  givenBack_ = true;
  EndToneThread();
  if (!restored_.exchange(true)) {
    SetConsoleMode(input_, savedInputMode_);
    SetConsoleMode(output_, savedOutputMode_);
    const CONSOLE_CURSOR_INFO cursor{savedCursorSize_, savedCursorVisible_ ? TRUE : FALSE};
    if (!gone_) SetConsoleCursorInfo(output_, &cursor);
  }
  // The control handler stays until the destruction: a Ctrl+Break meanwhile ends the wait for a
  // key before the window closes instead of the process.
  WindowsConsoleDevice* self = this;
  activeDevice.compare_exchange_strong(self, nullptr);
  WatchStopRequests(nullptr);
  watchedFlag_ = nullptr;
  ForgetStopRequests();
  NoteEndHasRun(true);
}

void WindowsConsoleDevice::RestoreAfterCrash() noexcept {
  if (restored_.exchange(true)) return;
  SetConsoleMode(input_, savedInputMode_);
  SetConsoleMode(output_, savedOutputMode_);
  const CONSOLE_CURSOR_INFO cursor{savedCursorSize_, savedCursorVisible_ ? TRUE : FALSE};
  SetConsoleCursorInfo(output_, &cursor);
}

void WindowsConsoleDevice::WaitForKeyBeforeClosing() {
  if (!ownedAlone_ || CloseEventArrived() || gone_) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output_, &info)) return;
  // On a line of its own, written as text (the console's own wrapping and scrolling).
  SetConsoleMode(output_, savedOutputMode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  DWORD written = 0;
  if (info.dwCursorPosition.X != 0) WriteConsoleW(output_, L"\r\n", 2, &written, nullptr);
  WriteConsoleW(output_, keyBeforeClosingPrompt,
                static_cast<DWORD>(std::size(keyBeforeClosingPrompt) - 1), &written, nullptr);
  SetConsoleMode(output_, savedOutputMode_);

  SetConsoleMode(input_,
                 savedInputMode_ & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                                       ENABLE_ECHO_INPUT));
  FlushConsoleInputBuffer(input_);
  ForgetStopRequests();
  bool pressed = false;
  while (!pressed && !StopRequestPending() && !CloseEventArrived()) {
    HANDLE waits[2] = {input_, WakeEvent()};
    const DWORD woke = WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0) break;
    INPUT_RECORD records[recordsPerRead];
    DWORD got = 0;
    if (!ReadConsoleInputW(input_, records, recordsPerRead, &got)) break;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType == KEY_EVENT &&
          MeaningOfKeyRecord(KeyRecordOf(records[i].Event.KeyEvent)).kind !=
              KeyRecordMeaning::Nothing) {
        pressed = true;
      }
    }
  }
  SetConsoleMode(input_, savedInputMode_);
  // Whatever the console shows next (a shell's prompt, under wine) starts on a line of its own.
  SetConsoleMode(output_, savedOutputMode_ | ENABLE_PROCESSED_OUTPUT);
  WriteConsoleW(output_, L"\r\n", 2, &written, nullptr);
  SetConsoleMode(output_, savedOutputMode_);
}

}  // namespace typestik
