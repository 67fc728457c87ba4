// The Windows console device's tone and clock: the speaker's tone on a thread of its own, and the
// tone's length, the queue of tones and the clock ticks as the program's own reckoning on the
// monotonic clock.
#include <windows.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "console/timer_cycles.h"
#include "console/windows/console_device.h"
#include "console/windows/console_internals.h"

namespace typestik {

using namespace windows_console;

bool WindowsConsoleDevice::ReserveToneQueue() {
  if (toneQueueReserved_) return true;
  if (!ReserveWaitingTones(tones_, toneQueueReserved_)) return false;
  // Without a thread of its own no tone can be made; the program's timing stays as it is.
  try {
    toneThread_ = std::thread(&WindowsConsoleDevice::ToneThread, this);
  } catch (const std::system_error&) {
  }
  return true;
}

void WindowsConsoleDevice::StartTone(std::uint16_t divisor, std::chrono::milliseconds length) {
  const std::uint64_t begins = speaker_.Start(clock_.CyclesNow(), length);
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
    const auto due = clock_.TimeOf(tone.beginsAt);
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
  return speaker_.Sounding(clock_.CyclesNow());
}

void WindowsConsoleDevice::SilenceSpeaker() {
  {
    const std::lock_guard<std::mutex> hold(toneLock_);
    tones_.clear();
  }
  toneWake_.notify_one();
  speaker_.Silence(clock_.CyclesNow());
}

std::uint32_t WindowsConsoleDevice::ClockTicks() {
  return clock_.TicksNow();
}

void WindowsConsoleDevice::WaitForClockChange(std::uint32_t seen) {
  for (;;) {
    const std::uint64_t now = clock_.CyclesNow();
    if (TickOf(now) != seen) return;
    const auto due = clock_.TimeOf(NextTickStart(now));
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

}  // namespace typestik
