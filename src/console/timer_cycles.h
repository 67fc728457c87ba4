// The PC's timer clock (1,193,182 Hz) against the host's clock: a device keeps its tones and its
// ticks in cycles of that clock, counted on a monotonic clock of nanoseconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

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

}  // namespace typestik
