// The layout of gathered output that both the gathering of single calls (output_gather.h) and a
// gather run (line_runs.h) write into: the calls kept beside the bytes, the buffer's cache lines
// and the stage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error_trap.h"

namespace typestik {

struct PendingCall {
  std::uint32_t end;  // offset in the buffer just past the call's last byte
  std::uint32_t location;
  TrapLabel trapTarget;
};

// Every gathering buffer starts on a cache line, so that whole cache lines of it can be stored at
// once (see GatherRun).
inline constexpr std::size_t cacheLineBytes = 64;

// Where a gather run (line_runs.h) puts its bytes together before they go to the buffer. Room is
// kept in it for at most `mostBytesStagedAtOnce` bytes at once after less than a cache line.
inline constexpr std::uint32_t stageBytes = 4096;
inline constexpr std::uint32_t mostBytesStagedAtOnce = 192;

}  // namespace typestik
