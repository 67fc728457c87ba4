// What the parts of the Windows console device share: its clock, its limits, and the translations
// of the console's records. Included only by the console device's own files.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "console/windows/key_records.h"

namespace typestik {

namespace windows_console {

using Clock = std::chrono::steady_clock;

constexpr std::size_t keysKeptAhead = 4096;
constexpr DWORD recordsPerRead = 64;

// The PC's cursor shape of the console's cursor.
std::uint16_t ShapeOfCursor(const CONSOLE_CURSOR_INFO& info);

// A key event of the console, as the key records' translation (key_records.h) takes it.
ConsoleKeyRecord KeyRecordOf(const KEY_EVENT_RECORD& key);

}  // namespace windows_console
}  // namespace typestik
