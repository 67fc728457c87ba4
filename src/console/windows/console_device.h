// The Windows console as the PC's display, keyboard, speaker and clock.
//
// The device works on the console attached to the process, opened as CONIN$ and CONOUT$, so that
// redirected standard handles change nothing. What it does with it:
//
//   geometry    the visible window of the screen buffer: 80 or more columns at start give the
//               80-column screen, 40 to 79 the 40-column one, and the columns stay so; the
//               window's height gives the rows, its last row playing row 25, and is followed
//               when the window is made taller or shorter (looked at before each screen
//               operation). The scrollback above is left alone.
//   cells       WriteConsoleOutputW, each byte as the Unicode character of its code page 437
//               glyph (0 and 255 as blanks), the PC attribute as the console attribute, which
//               has the same bits
//   scrolling   ScrollConsoleScreenBufferW of the window's rows above its last row
//   cursor      SetConsoleCursorPosition; its shape by SetConsoleCursorInfo (the scan lines of
//               the shape as a share of the cell's eight)
//   keys        ReadConsoleInputW with line input, echo and processed input off, so that
//               Ctrl+C is the character 3; records translated by key_records.h
//   stop key    Ctrl+Break: a VK_CANCEL key record, or CTRL_BREAK_EVENT at the process's control
//               handler (core/windows/stops.cpp), where a CTRL_C_EVENT, which only
//               another program sends here, is a stop as well; closing the window, logging off
//               and shutting down are stops too. The handler only raises the stop and wakes the
//               program, whose own thread runs the end; on a close it then waits a while for
//               that end before it returns, since the system ends the process once it has.
//   tone        Beep(800, 247) on a thread of its own; its length and the queue of tones are
//               kept by the program's clock, as on any other host
//   clock       the steady clock, in ticks of 65,536 / 1,193,182 s
//
// The console's input and output modes and its cursor are given back on every way out: the end
// (GiveBackHost), the destructor, and through the device's step on the exit stack
// (core/exit_stack.h) exit(), abort(), an uncaught throw, an unhandled exception (a crash) and a
// close event. Only one device is active in a process at a time: the step serves the one made
// last.
//
// Its parts: taking over and giving back (console_device.cpp), cells, the cursor and the
// window's changes (console_output.cpp), keys (console_keys.cpp), the tone and the clock
// (console_tones.cpp), the stops and the exit step (console_stops.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "console/device.h"
#include "console/timer_cycles.h"
#include "console/windows/key_records.h"

namespace typestik {

// The line typestik writes to standard error before exiting with status 1 (the too narrow and too
// short windows have theirs in console/display_size.h).
inline constexpr std::string_view noConsoleMessage = "typestik: no console to run on";

class WindowsConsoleDevice final : public ConsoleDevice {
 public:
  // Opens CONIN$ and CONOUT$ and takes the console over. Throws ConsoleRefused.
  static std::unique_ptr<WindowsConsoleDevice> OpenProcessConsole();

  // Takes over the console on the given handles (HANDLEs), which remain the caller's; owned ones
  // are closed at the destruction. Throws ConsoleRefused.
  WindowsConsoleDevice(void* input, void* output, bool ownsHandles);
  ~WindowsConsoleDevice() override;

  WindowsConsoleDevice(const WindowsConsoleDevice&) = delete;
  WindowsConsoleDevice& operator=(const WindowsConsoleDevice&) = delete;

  // The console was made for typestik alone (a double click started it): it closes when the
  // program ends.
  bool consoleOwnedAlone() const noexcept { return ownedAlone_; }
  // The window was closed, or the session ends: the process is about to be ended by the system.
  bool consoleClosing() const noexcept;
  // The console cannot be reached any more: its output is dropped and its keyboard stands for a
  // stop request.
  bool consoleGone() const noexcept { return gone_.load(); }

  // Shows a line asking for a key and waits for one (or for the window to close): the ending
  // stays readable in a window that would close with the program. Run after GiveBackHost.
  void WaitForKeyBeforeClosing();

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
  bool ReserveToneQueue() override;
  void StartTone(std::uint16_t divisor, std::chrono::milliseconds length) override;
  bool ToneSounding() override;
  void SilenceSpeaker() override;
  std::uint32_t ClockTicks() override;
  void WaitForClockChange(std::uint32_t seen) override;
  bool TakeDisplayChange(DisplayInfo& display) override;
  void GiveBackHost() override;

  // For the crash handlers: the modes and the cursor back, nothing allocated, nothing waited for.
  void RestoreAfterCrash() noexcept;

 private:
  struct ToneRequest {
    std::uint64_t beginsAt;  // cycles
    std::uint32_t hertz;
    std::uint32_t milliseconds;
  };

  // --- cells and the cursor (console_output.cpp)
  short BufferColumn(std::uint8_t column) const noexcept;
  short BufferRow(std::uint8_t row) const noexcept;
  void Lose();  // the console is gone
  void LoseIfGone();  // after a failed cell operation

  // --- keys (console_keys.cpp)
  // Takes the keys of the records waiting in the console's input, without waiting.
  void ReadInput();
  void Take(const ConsoleKeyRecord& record);

  // --- the tone and the clock (console_tones.cpp)
  void ToneThread();
  void EndToneThread();

  // --- stops and the exit step (console_stops.cpp)
  // At the takeover: this device is the one the exit step serves, and the process's ways out
  // are caught unless they are for the whole process already.
  void CatchStops();
  // At the end: the stop-key watch removed and the stop requests forgotten.
  void EndStops();
  // At the destruction: the exit step dropped, and the ways out given back when caught here.
  void ReleaseStops();
  bool StopPending() const noexcept;

  void* input_;
  void* output_;
  bool ownsHandles_;
  bool ownedAlone_ = false;
  std::uint32_t savedInputMode_ = 0;
  std::uint32_t savedOutputMode_ = 0;
  std::uint32_t savedCursorSize_ = 25;
  bool savedCursorVisible_ = true;

  std::uint8_t mode_ = textMode80;
  std::uint8_t columns_ = 80;
  std::uint8_t rows_ = 25;
  short windowLeft_ = 0;
  short windowTop_ = 0;
  short windowRight_ = 79;
  short bufferWidth_ = 80;
  short bufferHeight_ = 25;
  std::uint8_t startRow_ = 1;
  std::uint8_t startColumn_ = 1;
  std::uint16_t startShape_ = normalCursorShape;
  std::atomic<short> cursorX_{0};
  std::atomic<short> cursorY_{0};

  std::deque<Key> keys_;

  bool toneQueueReserved_ = false;
  ToneReckoning speaker_;
  CycleClock clock_;
  std::mutex toneLock_;
  std::condition_variable toneWake_;
  std::vector<ToneRequest> tones_;  // waiting their turn, under toneLock_
  bool toneThreadEnds_ = false;     // under toneLock_
  std::thread toneThread_;

  std::atomic<bool> gone_{false};
  bool givenBack_ = false;
  std::atomic<bool> restored_{false};
  // The process's control handler and crash filters, when the device caught them.
  bool ownsSignals_ = false;
};

}  // namespace typestik
