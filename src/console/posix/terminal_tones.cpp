// The terminal device's tone and clock: the bell rings when a tone begins, and the tone's length,
// the queue of tones and the clock ticks are the program's own reckoning on the monotonic clock.
#include <poll.h>

#include <algorithm>
#include <thread>

#include "console/posix/terminal_device.h"
#include "console/posix/terminal_internals.h"

namespace typestik {

using namespace terminal;

bool TerminalDevice::ReserveToneQueue() { return ReserveWaitingTones(waitingBells_, toneQueueReserved_); }

// The bell rings when the tone begins; the tone's length is the program's own reckoning, since a
// terminal's bell has a length of its own (or none).
void TerminalDevice::StartTone(std::uint16_t, std::chrono::milliseconds length) {
  const std::uint64_t now = clock_.CyclesNow();
  const std::uint64_t begins = speaker_.Start(now, length);
  if (begins <= now) {
    if (!output_.empty()) FlushDisplay();
    WriteNow("\a");
  } else if (waitingBells_.size() < maxWaitingTones) {
    waitingBells_.push_back(begins);
  }
}

void TerminalDevice::SendDueBells() {
  if (waitingBells_.empty()) return;
  const std::uint64_t now = clock_.CyclesNow();
  while (!waitingBells_.empty() && waitingBells_.front() <= now) {
    waitingBells_.erase(waitingBells_.begin());
    WriteNow("\a");
  }
}

bool TerminalDevice::ToneSounding() {
  SendDueBells();
  return speaker_.Sounding(clock_.CyclesNow());
}

void TerminalDevice::SilenceSpeaker() {
  waitingBells_.clear();
  speaker_.Silence(clock_.CyclesNow());
}

std::uint32_t TerminalDevice::ClockTicks() { return clock_.TicksNow(); }

void TerminalDevice::WaitForClockChange(std::uint32_t seen) {
  for (;;) {
    SendDueBells();
    const std::uint64_t now = clock_.CyclesNow();
    if (TickOf(now) != seen) return;
    std::uint64_t until = NextTickStart(now);
    if (!waitingBells_.empty()) until = std::min(until, waitingBells_.front());
    // Keys typed meanwhile (during a beep, say) are read as they come, so that an Esc typed
    // then is told from the start of a sequence by its own timing, not by the time the line
    // editor gets to it, and the stop key is seen however much is typed ahead.
    const auto wakeAt = clock_.TimeOf(until);
    if (gone_) {
      std::this_thread::sleep_until(wakeAt);
      continue;
    }
    pollfd in{inputFd_, POLLIN, 0};
    const int ready = poll(&in, 1, PollTimeoutMs(wakeAt - Clock::now()));
    if (ready > 0) ReadInput(InputReading::WhileWaiting);
    ElapseDecoder();
  }
}

}  // namespace typestik
