// The layout of gathered output that both the gathering of single calls (output_gather.h) and a
// gather run (line_runs.h) write into: the calls kept beside the bytes, the buffer's cache lines
// and the stage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace typestik {

// One write call, or a run of records written one after the other: from the end of the entry
// before, each record's bytes up to a CR and that CR with the LF after it, as the WriteText of
// the bytes before the CR (no call where there are none) made at `location` and the
// WriteLineEnd made at `lineEndLocation`. The bytes of a run tell its calls apart, since the
// bytes of a record hold no CR; a run takes one entry however many records it has. The location
// and the trap target are the caller's, kept for the error of a failed call and never read here.
struct PendingCall {
  std::uint32_t end;  // offset in the buffer just past the last byte of the call or the run
  std::uint32_t location;
  int trapTarget;
  std::uint32_t lineEndLocation = 0;  // a run of records when not 0
};

// Every gathering buffer starts on a cache line, so that whole cache lines of it can be stored at
// once (see GatherRun).
inline constexpr std::size_t cacheLineBytes = 64;

// Where a gather run (line_runs.h) puts its bytes together before they go to the buffer. Room is
// kept in it for at most `mostBytesStagedAtOnce` bytes at once after less than a cache line.
inline constexpr std::uint32_t stageBytes = 4096;
inline constexpr std::uint32_t mostBytesStagedAtOnce = 1024;

}  // namespace typestik
