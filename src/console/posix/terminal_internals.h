// What the parts of the terminal device share: its clock, its limits, and the state that its
// signal handlers reach. Included only by the terminal device's own files.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console/device.h"
#include "console/timer_cycles.h"
#include "core/posix/stops.h"

namespace typestik {

class TerminalDevice;

namespace terminal {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t quitCharacter = 0x1C;  // Ctrl+Backslash: the stop key
constexpr std::size_t readChunk = 4096;
// The bytes of one screen operation, as the terminal is sent them: a full screen of 80 x 25 cells,
// each glyph of up to three UTF-8 bytes with its cursor moves, fits; a larger one still grows.
constexpr std::size_t outputRoom = 16 * 1024;
// Keys read ahead of the line editor are kept up to this many; the terminal is read all the same
// and the keys beyond them dropped, as a PC's full keyboard buffer dropped them, so that the stop
// key behind them is seen at once. A position answer not yet come when the type-ahead is full is
// not waited for any longer (it is recognised and dropped when it comes).
constexpr std::size_t typeAheadLimit = 4096;
// One reading of the terminal takes at most this many chunks, so that a flood of input cannot
// hold the program in it.
constexpr int chunksPerReading = 64;
constexpr int writeWaitAfterStopMs = 1000;
// How long an answer to a cursor position request may take: over ssh, terminals answer some
// hundreds of milliseconds late. A resize or a resume waits this long for it before the screen is
// set up without it, and the way out waits for every answer still out to this bound from its
// request, so that none reaches the shell.
constexpr std::chrono::milliseconds slowAnswerWait{2000};

// The device the signal handlers serve: the one made last.
extern std::atomic<TerminalDevice*> activeTerminal;
// Set by a resume in the foreground, until the console takes it as a display change (the cursor
// asked for, the screen's settings sent again), or an operation gathered before it is sent.
extern std::atomic<bool> resumePending;
// Set by a resize, until the console has taken the new size.
extern std::atomic<bool> resizePending;

// The handlers of the terminal's own signals (suspend, continue, resize).
TerminalSignalHandlers TerminalHandlers() noexcept;

inline int PollTimeoutMs(std::optional<std::chrono::nanoseconds> wait) {
  if (!wait) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60'000));
}

inline void AppendNumber(std::string& out, unsigned value) { out += std::to_string(value); }

}  // namespace terminal
}  // namespace typestik
