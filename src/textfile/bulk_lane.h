// The bulk lane: the lines of an Input disk file taken where they lie in its buffer, and write
// calls gathered straight into the gathering buffer of an Output disk file of the fast layer, for
// a caller that moves many lines in a row.
//
// A lane gives exactly the lines that ReadLine would take without loading or searching further,
// and room for exactly the calls that WriteText and WriteLineEnd would gather without handing
// anything over; where it gives none, the caller closes the lane and makes the calls themselves.
// Closing it leaves both files as those calls would have left them. From opening to closing,
// nothing else may use the two files, nothing that can raise an error may run, and the trap
// target set when the lane was opened, which every call gathered keeps, stays set.
#pragma once

#include <cstdint>

#include "core/text_value.h"
#include "textfile/fast/line_runs.h"
#include "textfile/file_table.h"

namespace typestik {

struct BulkLane {
  LineRun lines;     // none for a file that gives no line this way
  GatherRun output;  // none for a file whose output is not gathered
};

BulkLane OpenBulkLane(FileNumber source, FileNumber target) noexcept;
void CloseBulkLane(BulkLane& lane) noexcept;

// The next line, without its line end; bytes null where there is none in the lane. Takes nothing.
inline TextPart PeekLaneLine(BulkLane& lane) noexcept { return PeekLine(lane.lines); }

// Takes the line PeekLaneLine gave, with its line end. Its bytes stay where they are until the
// lane is closed.
inline void TakeLaneLine(BulkLane& lane, const TextPart& line) noexcept {
  TakeLine(lane.lines, line);
}

// Where the bytes of the next `calls` calls, `count` bytes in all, go one after the other; null
// where they would not all be gathered without handing anything over.
inline std::uint8_t* LaneRoom(BulkLane& lane, std::uint32_t count, std::uint32_t calls) noexcept {
  return GatherRoom(lane.output, count, calls);
}

// The WriteText of the `count` bytes put at the room, made at `location`.
inline void LaneWrite(BulkLane& lane, std::uint32_t count, std::uint32_t location) noexcept {
  GatherCall(lane.output, count, location);
}

// The WriteLineEnd made at `location`, at the room.
inline void LaneLineEnd(BulkLane& lane, std::uint32_t location) noexcept {
  GatherLineEnd(lane.output, location);
}

}  // namespace typestik
