// What the parts of the Windows console device share: its clock, its limits, and the device
// that the process's exit actions serve. Included only by the console device's own files.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "console/windows/key_records.h"

namespace typestik {

class WindowsConsoleDevice;

namespace windows_console {

using Clock = std::chrono::steady_clock;

constexpr std::size_t keysKeptAhead = 4096;
constexpr DWORD recordsPerRead = 64;

// The device the exit actions serve: the one made last.
extern std::atomic<WindowsConsoleDevice*> activeDevice;

// The process's exit actions (a crash, abort(), exit(), a close event) give the console back.
void RestoreActiveDevice() noexcept;

// The PC's cursor shape of the console's cursor.
std::uint16_t ShapeOfCursor(const CONSOLE_CURSOR_INFO& info);

ConsoleKeyRecord KeyRecordOf(const KEY_EVENT_RECORD& key);

}  // namespace windows_console
}  // namespace typestik
