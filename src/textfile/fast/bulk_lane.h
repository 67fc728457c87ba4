// The bulk lane: the lines of an Input disk file taken where they lie in its buffer, and write
// calls gathered straight into the gathering buffer of an Output disk file of the fast layer, for
// a caller that moves many lines in a row.
//
// A lane gives exactly the lines that ReadLine would take without loading or searching further,
// and room for exactly the calls that WriteText and WriteLineEnd would gather without handing
// anything over; where it gives none, the caller closes the lane and makes the calls themselves.
// Closing it leaves both files as those calls would have left them. From opening to closing,
// nothing else may use the two files, nothing that can raise an error may run, and the trap
// target set when the lane was opened, which every call gathered keeps, stays set. The file layer
// opens and closes lanes on its files (textfile/entry_runs.h).
#pragma once

#include <cstdint>

#include "textfile/fast/line_runs.h"

namespace typestik {

// The most bytes of records that one room of the lane takes.
inline constexpr std::uint32_t laneMostBytes = mostBytesStagedAtOnce;

struct BulkLane {
  LineRun lines;     // none for a file that gives no line this way
  GatherRun output;  // none for a file whose output is not gathered
};

// --- Lines

// The next line, without its line end; bytes null where there is none in the lane. Takes nothing.
inline LineBytes PeekLaneLine(BulkLane& lane) noexcept { return PeekLine(lane.lines); }

// Takes the line PeekLaneLine gave, with its line end. Its bytes stay where they are until the
// lane is closed.
inline void TakeLaneLine(BulkLane& lane, const LineBytes& line) noexcept {
  TakeLine(lane.lines, line);
}

// Lines in a row of `shortest` to `longest` bytes, each ended by CR LF, at most `most` bytes of
// them with their line ends, as ReadLine would take them one after the other: where they lie in
// the buffer. Takes nothing.
inline ShortLines PeekLaneShortLines(BulkLane& lane, std::uint32_t shortest, std::uint32_t longest,
                                     std::uint32_t most) noexcept {
  return PeekShortLines(lane.lines, shortest, longest, most);
}

inline void TakeLaneShortLines(BulkLane& lane, const ShortLines& lines) noexcept {
  TakeShortLines(lane.lines, lines);
}

// The next byte is a CR of the data in the buffer: an empty line may come next.
inline bool LaneAtLineEnd(const BulkLane& lane) noexcept {
  const LineRun& run = lane.lines;
  return run.readIndex < run.dataEnd && run.buffer[run.readIndex] == carriageReturn;
}

// Empty lines in a row, each ended by CR or CR LF, at most `most`, as ReadLine would take them one
// after the other. Takes nothing.
inline EmptyLines PeekLaneEmptyLines(BulkLane& lane, std::uint32_t most) noexcept {
  return PeekEmptyLines(lane.lines, most);
}

inline void TakeLaneEmptyLines(BulkLane& lane, const EmptyLines& empty) noexcept {
  TakeEmptyLines(lane.lines, empty);
}

// --- Calls

// Records: the WriteText of a record's bytes made at the lane's record location (a write of
// nothing, which is no call, when there are none), then the WriteLineEnd made at its record line
// end location. The lane keeps no list of calls for records in a row: their bytes tell the calls
// apart, should a write of them fail, so the bytes of a record must hold no CR.

// Where the bytes of a record of `count` bytes go, its line end after them; null where the record
// would not be gathered without handing anything over.
inline std::uint8_t* LaneRecordRoom(BulkLane& lane, std::uint32_t count) noexcept {
  return GatherRecordRoom(lane.output, count);
}

// The record of `count` bytes put at the room.
inline void LaneRecord(BulkLane& lane, std::uint32_t count) noexcept {
  GatherRecord(lane.output, count);
}

// How many bytes of records LaneCopyRoom gives room for now, at most laneMostBytes.
inline std::uint32_t LaneCopyBytes(const BulkLane& lane) noexcept {
  return CopyRoomBytes(lane.output);
}

// Where `count` bytes of records go, at most laneMostBytes; null as LaneRecordRoom.
inline std::uint8_t* LaneCopyRoom(BulkLane& lane, std::uint32_t count) noexcept {
  return GatherRoom(lane.output, count, 1);
}

// Records put at the room as they are, `count` bytes, each ended by CR LF.
inline void LaneCopiedRecords(BulkLane& lane, std::uint32_t count) noexcept {
  GatherRecords(lane.output, count);
}

// How many empty records LaneEmptyRecords can take: their line ends are gathered without handing
// anything over.
inline std::uint32_t LaneEmptyRecordsRoom(const BulkLane& lane) noexcept {
  return EmptyRecordsRoom(lane.output);
}

// `records` empty records, at most LaneEmptyRecordsRoom: their line ends. Needs no room asked for.
inline void LaneEmptyRecords(BulkLane& lane, std::uint32_t records) noexcept {
  GatherEmptyRecords(lane.output, records);
}

}  // namespace typestik
