// typestik_key_echo.exe: a console program of the simplest kind, for testing the console driver
// and its harness without typestik. It shows a few glyphs on row 1, then one row for each key-down
// record it reads ("VK SCAN CHAR STATE" in hex), and ends with exit status 7 at Esc.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 1;
  DWORD mode = 0;
  GetConsoleMode(in, &mode);
  SetConsoleMode(in, 0);
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(out, &info);
  SHORT row = info.srWindow.Top;
  auto show = [&](const std::wstring& text) {
    DWORD written = 0;
    WriteConsoleOutputCharacterW(out, text.data(), static_cast<DWORD>(text.size()),
                                 COORD{info.srWindow.Left, row}, &written);
    ++row;
    SetConsoleCursorPosition(out, COORD{info.srWindow.Left, row});
  };
  show(L"echo \x263a\x25d9\x2302\x00e9");
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &record, 1, &got)) return 2;
    if (got != 1 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    wchar_t line[64];
    std::swprintf(line, 64, L"%02x %02x %04x %04lx", key.wVirtualKeyCode, key.wVirtualScanCode,
                  static_cast<unsigned>(key.uChar.UnicodeChar), key.dwControlKeyState);
    show(line);
    if (key.wVirtualKeyCode == VK_ESCAPE) break;
  }
  SetConsoleMode(in, mode);
  return 7;
}
