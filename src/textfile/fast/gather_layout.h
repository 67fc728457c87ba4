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

// The line ends of empty records gathered one after the other into a buffer: CR LF, over and over,
// from offset `from` up to `to` (none where they are equal). Where the buffer holds several such
// stretches, the longest is kept. A writer may write these bytes from a block of line ends made
// ready once, which stays in its cache, instead of from the buffer: they are the same bytes.
struct LineEndStretch {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

// The stretch with the line ends gathered from `from` to `to` added.
inline LineEndStretch WithLineEnds(LineEndStretch stretch, std::uint32_t from,
                                   std::uint32_t to) noexcept {
  if (from == stretch.to) return {stretch.from, to};
  return to - from > stretch.to - stretch.from ? LineEndStretch{from, to} : stretch;
}

// Every gathering buffer starts on a cache line, so that whole cache lines of it can be stored at
// once (see GatherRun).
inline constexpr std::size_t cacheLineBytes = 64;

// Where a gather run (line_runs.h) puts its bytes together before they go to the buffer. Room is
// kept in it for at most `mostBytesStagedAtOnce` bytes at once after less than a cache line.
inline constexpr std::uint32_t stageBytes = 4096;
inline constexpr std::uint32_t mostBytesStagedAtOnce = 1024;

}  // namespace typestik
