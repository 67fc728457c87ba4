// The terminal device's tone and clock: the bell rings when a tone begins, and the tone's length,
// the queue of tones and the clock ticks are the program's own reckoning on the monotonic clock.
#include <poll.h>

#include <algorithm>
#include <new>
#include <thread>

#include "console/posix/terminal_device.h"
#include "console/posix/terminal_internals.h"

namespace typestik {

using namespace terminal;

bool TerminalDevice::ReserveToneQueue() {
  if (toneQueueReserved_) return true;
  try {
    waitingBells_.reserve(maxWaitingBells);
  } catch (const std::bad_alloc&) {
    return false;
  }
  toneQueueReserved_ = true;
  return true;
}

// The bell rings when the tone begins; the tone's length is the program's own reckoning, since a
// terminal's bell has a length of its own (or none).
void TerminalDevice::StartTone(std::uint16_t, std::chrono::milliseconds length) {
  const std::uint64_t now = CyclesNow();
  const std::uint64_t begins = std::max(now, tonesEnd_);
  if (begins <= now) {
    if (!output_.empty()) FlushDisplay();
    WriteNow("\a");
  } else if (waitingBells_.size() < maxWaitingBells) {
    waitingBells_.push_back(begins);
  }
  tonesEnd_ = begins + CyclesOf(length);
}

void TerminalDevice::SendDueBells() {
  if (waitingBells_.empty()) return;
  const std::uint64_t now = CyclesNow();
  while (!waitingBells_.empty() && waitingBells_.front() <= now) {
    waitingBells_.erase(waitingBells_.begin());
    WriteNow("\a");
  }
}

bool TerminalDevice::ToneSounding() {
  SendDueBells();
  return CyclesNow() < tonesEnd_;
}

void TerminalDevice::SilenceSpeaker() {
  waitingBells_.clear();
  tonesEnd_ = std::min(tonesEnd_, CyclesNow());
}

std::uint64_t TerminalDevice::CyclesNow() const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - clockEpoch_).count();
  return CyclesFromNanoseconds(static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0)));
}

std::uint32_t TerminalDevice::ClockTicks() { return static_cast<std::uint32_t>(CyclesNow() / cyclesPerTick); }

void TerminalDevice::WaitForClockChange(std::uint32_t seen) {
  for (;;) {
    SendDueBells();
    const std::uint64_t now = CyclesNow();
    if (static_cast<std::uint32_t>(now / cyclesPerTick) != seen) return;
    std::uint64_t until = (now / cyclesPerTick + 1) * cyclesPerTick;
    if (!waitingBells_.empty()) until = std::min(until, waitingBells_.front());
    // Keys typed meanwhile (during a beep, say) are read as they come, so that an Esc typed
    // then is told from the start of a sequence by its own timing, not by the time the line
    // editor gets to it, and the stop key is seen however much is typed ahead.
    const auto wakeAt = clockEpoch_ + NanosecondsFromCycles(until);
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
