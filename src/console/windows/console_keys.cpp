// The Windows console device's keys: the console's input records taken into the type-ahead.
#include <windows.h>

#include <algorithm>

#include "console/windows/console_device.h"
#include "console/windows/console_internals.h"
#include "core/windows/stops.h"

namespace typestik {

using namespace windows_console;

namespace windows_console {

ConsoleKeyRecord KeyRecordOf(const KEY_EVENT_RECORD& key) {
  return ConsoleKeyRecord{key.bKeyDown != FALSE,
                          key.wRepeatCount,
                          key.wVirtualKeyCode,
                          key.wVirtualScanCode,
                          static_cast<char16_t>(key.uChar.UnicodeChar),
                          key.dwControlKeyState};
}

}  // namespace windows_console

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
    if (WaitForHandleOrWake(input_, -1) == HandleWait::Failed) Lose();
  }
}

void WindowsConsoleDevice::FlushKeys() {
  keys_.clear();
  if (!gone_) FlushConsoleInputBuffer(input_);
}

}  // namespace typestik
