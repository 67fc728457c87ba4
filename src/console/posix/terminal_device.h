// The host terminal as the console's display, keyboard, speaker and clock.
//
// The device takes the terminal over when it is made: raw keyboard mode, the cursor position
// asked, the text window set as the terminal's scroll region. It gives everything back on every
// way out: GiveBackHost (the end of the program), its destructor, and through its step on the exit
// stack (core/exit_stack.h) exit() and a crash signal (which is then raised again); and a suspend
// signal gives it back until the resume takes it over again. A stop key or signal (Ctrl+\,
// SIGINT, SIGTERM, SIGHUP) sets the watched stop flag and wakes a key wait at once; the stop
// signals and the wake-up are the core's (core/posix/stops.h).
//
// Its parts: taking over and giving back (terminal_device.cpp), escape-sequence output
// (terminal_output.cpp), keys and polling (terminal_keys.cpp), tones and the clock
// (terminal_tones.cpp), signals (terminal_signals.cpp).
//
// Only one terminal device is active in a process at a time: the signal handlers serve the one
// made last.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/device.h"
#include "console/key_decoder.h"
#include "console/timer_cycles.h"

namespace typestik {

enum class TerminalRefusal : std::uint8_t {
  NoTerminal,  // no controlling terminal, or the descriptor is no terminal
  TooNarrow,   // fewer than 40 columns
  TooShort,    // fewer than 2 rows: no room for a text window above the last row
  NoCursorAddressing,  // a terminal that cannot place its cursor (TERM=dumb)
};

// The line typestik writes to standard error before exiting with status 1.
std::string RefusalMessage(TerminalRefusal refusal);

class TerminalRefused : public std::runtime_error {
 public:
  explicit TerminalRefused(TerminalRefusal refusal)
      : std::runtime_error(RefusalMessage(refusal)), refusal_(refusal) {}
  TerminalRefusal refusal() const noexcept { return refusal_; }

 private:
  TerminalRefusal refusal_;
};

// What the device needs to know about its surroundings.
struct TerminalEnvironment {
  bool utf8 = true;           // the locale's character set is UTF-8
  bool linuxConsole = false;  // TERM is the Linux virtual console: its bell is tuned
  bool placesCursor = true;   // TERM is not one of those that cannot place the cursor
  std::chrono::milliseconds positionWait{200};

  // From the C library's locale (the user's, from LC_ALL, LC_CTYPE and LANG) and from TERM.
  static TerminalEnvironment FromProcess();
};

// Whether the character set of the user's locale, as the C library sets it up from the
// environment, is UTF-8. A locale that is not installed is the C library's "C" one.
bool LocaleIsUtf8() noexcept;
// Whether a terminal of this TERM can place its cursor: "dumb" (Emacs' shell buffers, many IDE
// consoles) and its variants ("dumb-emacs-ansi") cannot. An unset TERM is given the benefit of
// the doubt.
bool TermPlacesCursor(std::string_view term) noexcept;

class TerminalDevice final : public ConsoleDevice {
 public:
  // Opens /dev/tty and takes it over. Throws TerminalRefused.
  static std::unique_ptr<TerminalDevice> OpenHostTerminal();

  // Takes over the terminal on the given descriptors (the same one twice is fine). They remain
  // the caller's and are not closed; their file status flags are given back at the end.
  // Throws TerminalRefused.
  TerminalDevice(int inputFd, int outputFd, TerminalEnvironment environment);
  ~TerminalDevice() override;

  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // Whether the terminal answered the position request at start.
  bool positionReported() const noexcept { return positionReported_; }
  // The terminal is gone: its output is dropped and its keyboard stands for a stop request.
  bool terminalGone() const noexcept { return gone_.load(); }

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

  // For the signal handlers; async-signal-safe.
  void RestoreFromSignal() noexcept;
  void SuspendFromSignal() noexcept;
  void ResumeFromSignal() noexcept;
  // For a wait outside the console (a slow file): reads what the terminal has sent, so that the
  // stop key typed meanwhile is seen.
  void ReadKeyboardFromWait() noexcept;

 private:
  // The window for a terminal of `height` rows.
  void SetGeometry(int height);
  // Whether typestik is the terminal's foreground job, the only one that may change it.
  bool InForeground() const noexcept;
  // Started in the background: stops until it is the foreground job, as a job that needs its
  // terminal does. False when a stop signal came meanwhile: the terminal is not to be taken.
  bool WaitForForeground();

  // --- keys and polling (terminal_keys.cpp)
  // Asks where the terminal has its cursor (in its own rows and columns) and waits for the
  // answer for `wait` at most, keeping the keys typed meanwhile. Answers to earlier requests
  // that come first are passed over: only the newest one counts. False without it.
  bool AskTerminalCursor(int& row, int& column, std::chrono::milliseconds wait);
  // Before the terminal is given back: waits for every answer still out, each to the bound of
  // its wait, reading it and what came with it, then discards the terminal's pending input, so
  // that no byte of an answer reaches the shell.
  void DrainAnswers();
  // The same from a signal handler: the bytes read are kept for the resume when `keep`, and
  // dropped otherwise. Async-signal-safe.
  void DrainAnswersFromSignal(bool keep) noexcept;
  // The terminal's input read by a suspend's drain, taken before anything read after it.
  void TakeDrainedInput();
  // Reads what the terminal has sent, without waiting, and decodes it.
  enum class InputReading { ForKeys, WhileWaiting };
  void ReadInput(InputReading reading = InputReading::ForKeys);
  void ReadTerminal(InputReading reading);
  // Until when the answers still out are waited for.
  std::chrono::steady_clock::time_point AnswersDeadline() const noexcept {
    return std::chrono::steady_clock::time_point{std::chrono::nanoseconds(answersDeadline_.load())};
  }
  void TakeInput(std::uint8_t* bytes, std::size_t count);
  void Decode(const std::uint8_t* bytes, std::size_t count);
  void ElapseDecoder();

  // --- escape-sequence output (terminal_output.cpp)
  // The settings of the screen that the start and every resume send: the scroll region of the
  // text window, the bell's tuning, and the cursor at row, column.
  void AppendScreenSetUp(std::string& out, std::uint8_t row, std::uint8_t column) const;
  // The terminal's row for a row of the console's screen.
  unsigned TerminalRow(std::uint8_t row) const noexcept { return row + rowOffset_.load(); }
  void AppendShiftIntoWindow(std::string& out, int& row) const;
  void TakeOverScreen();
  // The screen's settings made again after a resume: scroll region, cursor, its visibility.
  void RetakeScreenIfResumed();
  void Lose();  // the terminal is gone
  void WriteNow(std::string_view bytes);
  void AppendCursorMove(std::uint8_t row, std::uint8_t column);
  void AppendAttribute(std::uint8_t attribute);
  // The bytes that give the terminal back, with the cursor placed at the console's cursor; into
  // `buffer` of at least restoreBufferSize bytes, without allocating. Returns the length. At the
  // end (and after a crash) a cursor that is not at column 1 goes on to the start of the next
  // row, so that the shell's prompt starts on a line of its own; a suspend leaves it where it is.
  enum class GivingBack { Suspend, End, Crash };
  static constexpr std::size_t restoreBufferSize = 96;
  std::size_t FormatRestore(char* buffer, GivingBack way) const noexcept;
  void WriteRawFromSignal(const char* bytes, std::size_t length) const noexcept;

  // --- tones and the clock (terminal_tones.cpp)
  void SendDueBells();

  // --- signals (terminal_signals.cpp)
  void InstallSignalHandlers();
  void RemoveSignalHandlers();

  int inputFd_;
  int outputFd_;
  int ownedFd_ = -1;
  TerminalEnvironment environment_;
  termios savedTermios_{};
  termios rawTermios_{};
  int savedInputFlags_ = 0;

  std::uint8_t mode_ = textMode80;
  std::uint8_t columns_ = 80;
  std::uint8_t rows_ = 25;
  // A terminal taller than the 255 rows a screen can have: the screen is its bottom rows, so that
  // the last row is the terminal's last row. Rows above are left alone.
  std::atomic<std::uint16_t> rowOffset_{0};
  std::uint8_t foundRow_ = 25;
  std::uint8_t foundColumn_ = 1;
  bool positionReported_ = false;
  // A position request not answered yet, and the answer when it comes (the terminal's rows).
  bool awaitingPosition_ = false;
  bool positionArrived_ = false;
  int answeredRow_ = 0;
  int answeredColumn_ = 0;
  // For the signal handlers: how many answers are still out, and until when (the steady clock's
  // nanoseconds) they are waited for.
  std::atomic<unsigned> answersOut_{0};
  std::atomic<std::int64_t> answersDeadline_{0};
  // What a suspend read of the terminal while waiting for an answer: decoded before anything
  // read after it.
  static constexpr std::size_t drainRoom = 4096;
  std::uint8_t drained_[drainRoom] = {};
  std::atomic<std::size_t> drainedLength_{0};
  // The cursor placed by the program at least once: before that the terminal's cursor is where
  // the shell left it, and a restore leaves it there.
  std::atomic<bool> screenTaken_{false};
  // The cursor last placed, for the restore that a signal may run at any moment.
  std::atomic<std::uint8_t> cursorRow_{1};
  std::atomic<std::uint8_t> cursorColumn_{1};
  std::atomic<bool> cursorHidden_{false};

  std::string output_;  // the screen operation being gathered
  int currentAttribute_ = -1;  // the rendition last sent; -1 when not known

  KeyDecoder decoder_;
  std::vector<DecodedInput> decoded_;
  std::deque<Key> keys_;
  std::chrono::steady_clock::time_point decoderTime_;
  std::atomic<bool>* watchedFlag_ = nullptr;

  std::vector<std::uint64_t> waitingBells_;  // cycles at which queued tones begin
  bool toneQueueReserved_ = false;
  ToneReckoning speaker_;
  CycleClock clock_;

  std::atomic<bool> gone_{false};
  bool givenBack_ = false;
  std::atomic<bool> restored_{false};
  // Given back by a suspend and not taken over again yet (continued in the background, say), or
  // never taken (a stop came while it waited to be the foreground job). Meanwhile the device
  // neither reads nor writes nor sets the terminal: it is another job's.
  std::atomic<bool> suspended_{false};
  // SIGCONTs seen, to tell a stop that took place from one that the system did not make.
  std::atomic<std::uint32_t> continues_{0};
  bool ownsSignals_ = false;  // caught by this device, not for the whole process
};

}  // namespace typestik
