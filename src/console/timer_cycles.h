// The PC's timer clock (1,193,182 Hz) against the host's clock: a device keeps its tones and its
// ticks in cycles of that clock, counted on a monotonic clock of nanoseconds. The reckoning is the
// same on every device: the clock and its ticks, the tones that queue one after another, and the
// room for the tones that wait their turn.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "console/device.h"

namespace typestik {

inline std::uint64_t CyclesFromNanoseconds(std::uint64_t ns) {
  return ns / 1'000'000'000 * timerClockHz + ns % 1'000'000'000 * timerClockHz / 1'000'000'000;
}

// Rounded up, so that a wait for a cycle never ends before it.
inline std::chrono::nanoseconds NanosecondsFromCycles(std::uint64_t cycles) {
  return std::chrono::nanoseconds(cycles / timerClockHz * 1'000'000'000 +
                                  (cycles % timerClockHz * 1'000'000'000 + timerClockHz - 1) / timerClockHz);
}

// A tone's length in cycles, to the nearest one.
inline std::uint64_t CyclesOf(std::chrono::milliseconds length) {
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(length.count(), 0));
  return (ms * timerClockHz + 500) / 1000;
}

// The system clock's tick that a cycle falls in (ClockTicks counts them).
inline std::uint32_t TickOf(std::uint64_t cycles) { return static_cast<std::uint32_t>(cycles / cyclesPerTick); }

// The first cycle of the tick after the one that `cycles` falls in.
inline std::uint64_t NextTickStart(std::uint64_t cycles) { return (cycles / cyclesPerTick + 1) * cyclesPerTick; }

// A device's clock: the cycles since it was started, on the monotonic clock.
struct CycleClock {
  using Clock = std::chrono::steady_clock;

  Clock::time_point epoch = Clock::now();

  std::uint64_t CyclesNow() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
    return CyclesFromNanoseconds(static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0)));
  }
  std::uint32_t TicksNow() const { return TickOf(CyclesNow()); }
  // The moment the clock reaches `cycles`, for a wait until then.
  Clock::time_point TimeOf(std::uint64_t cycles) const { return epoch + NanosecondsFromCycles(cycles); }
};

// When the tones started so far stop sounding: each sounds for its length after any tone still
// sounding, and silencing the speaker ends them all.
struct ToneReckoning {
  std::uint64_t end = 0;  // cycles: when the last started tone stops sounding

  // Starts a tone of `length` at `now`; returns the cycle at which it begins to sound.
  std::uint64_t Start(std::uint64_t now, std::chrono::milliseconds length) {
    const std::uint64_t begins = std::max(now, end);
    end = begins + CyclesOf(length);
    return begins;
  }
  bool Sounding(std::uint64_t now) const { return now < end; }
  void Silence(std::uint64_t now) { end = std::min(end, now); }
};

// Tones that wait their turn are kept up to this many; one started beyond them sounds not at all,
// though its length still counts.
inline constexpr std::size_t maxWaitingTones = 16;

// Takes the room for the tones that wait their turn, once (`reserved` records it); false when
// there is no memory for it.
template <typename Tone>
bool ReserveWaitingTones(std::vector<Tone>& waiting, bool& reserved) {
  if (reserved) return true;
  try {
    waiting.reserve(maxWaitingTones);
  } catch (const std::bad_alloc&) {
    return false;
  }
  reserved = true;
  return true;
}

}  // namespace typestik
