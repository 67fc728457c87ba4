// The Windows console as the PC's display, keyboard, speaker and clock: taking it over at start
// and giving it back at the end. The device's other concerns live beside this file: cells, the
// cursor and the window's changes (console_output.cpp), keys (console_keys.cpp), the tone and the
// clock (console_tones.cpp), and the stops and the exit step (console_stops.cpp).
#include "console/windows/console_device.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "console/display_size.h"
#include "console/host_console.h"
#include "console/windows/console_internals.h"
#include "core/windows/stops.h"

namespace typestik {

using namespace windows_console;

namespace {

constexpr wchar_t keyBeforeClosingPrompt[] = L"Press any key to close this window . . . ";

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
  const SizeRefusal refusal = RefusalOfSize(width, height);
  if (refusal != SizeRefusal::None) throw ConsoleRefused(SizeRefusalMessage(refusal, "console window"));
  ownsHandles_ = ownsHandles;
  mode_ = TextModeOfWidth(width);
  columns_ = ColumnsOfMode(mode_);
  rows_ = ScreenRowsOfHeight(height);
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

  clock_.epoch = Clock::now();
  CatchStops();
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
  ReleaseStops();
  if (ownsHandles_) {
    ::CloseHandle(input_);
    ::CloseHandle(output_);
  }
}

DisplayInfo WindowsConsoleDevice::QueryDisplay() {
  const auto row =
      static_cast<std::uint8_t>(std::clamp(cursorY_.load() - windowTop_ + 1, 1, int{rows_}));
  const auto column =
      static_cast<std::uint8_t>(std::clamp(cursorX_.load() - windowLeft_ + 1, 1, int{columns_}));
  return DisplayInfo{mode_, 0, rows_, row, column, startShape_};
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
  EndStops();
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
    const HandleWait woke = WaitForHandleOrWake(input_, -1);
    if (woke == HandleWait::TimedOut) continue;  // no wake event: the flags are looked at again
    if (woke != HandleWait::Signalled) break;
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
