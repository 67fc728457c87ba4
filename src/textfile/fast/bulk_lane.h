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

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "textfile/fast/line_runs.h"
#include "host_files.h"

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

// --- Records stamped in a row

// The records LaneStampedRecords moves: lines of `shortest` to `longest` bytes (at least one),
// each cut to its first `cut` bytes (1 to laneMostBytes - 2) and, where `stamped`, `letter` put
// over byte `stampAt` of it, which every record cut so holds.
struct RecordStamp {
  std::uint32_t shortest = 1;
  std::uint32_t longest = 0;
  std::uint32_t cut = 1;
  std::uint32_t stampAt = 0;
  bool stamped = false;
  std::uint8_t letter = 0;
};

// The bytes LaneStampedRecords copies at once for a record of at most that many, where the load
// has them and the gathering room for them.
inline constexpr std::uint32_t wideStampedCopy = 128;

// Lines in a row, taken as TakeLaneLine takes them, for as long as each lies in the lane as
// PeekLaneLine gives it and is one of `stamp`'s, and its record fits as LaneRecordRoom would
// give room for it: for each, the record of its first `cut` bytes, stamped, as LaneRecord of it.
// The last line taken, bytes null for none; the line after it is left to the caller.
inline LineBytes LaneStampedRecords(BulkLane& lane, const RecordStamp& stamp) noexcept {
  LineRun& lines = lane.lines;
  GatherRun& output = lane.output;
  LineBytes last;
  if (lines.buffer == nullptr || lines.lineEndBits == nullptr || output.stage == nullptr ||
      (output.records == nullptr && output.nextCall == output.callsEnd)) {
    return last;
  }
  // Everything the loop reads is held here: the stores of the records' bytes could change
  // anything the lane points to, as far as the compiler knows.
  const std::uint8_t* const buffer = lines.buffer;
  const std::uint64_t* const marks = lines.lineEndBits;
  const std::uint32_t dataEnd = lines.dataEnd;
  const std::uint32_t fillCount = lines.fillCount;
  const std::uint32_t shortest = stamp.shortest;
  const std::uint32_t longest = std::min(stamp.longest, lines.longestLine);
  const std::uint32_t cut = stamp.cut;
  const std::uint32_t stampAt = stamp.stampAt;
  const bool stamped = stamp.stamped;
  const std::uint8_t letter = stamp.letter;
  const bool staged = output.staged;
  std::uint8_t* next = output.next;
  // What the buffer has left; where the run stages, the stage has at least mostBytesStagedAtOnce
  // after `next` too, once prepared.
  auto room = static_cast<std::uint32_t>(output.limit - reinterpret_cast<std::uintptr_t>(next));
  std::uint32_t at = lines.readIndex;
  for (;;) {
    // The next CR, by the marks; the bit of dataEnd ends the search.
    const std::uint32_t cr = NextMarkedByte(marks, at);
    const std::uint32_t span = cr - at;
    if (cr == dataEnd || cr + 1 >= fillCount || span < shortest || span > longest) break;
    const std::uint32_t count = std::min(span, cut);
    if (count + 2 > room) break;
    if (staged) {
      output.next = next;
      PrepareStage(output);
      next = output.next;
    }
    const std::uint8_t* from = buffer + at;
    // Bytes copied past the record's end are overwritten by what comes after it, or never used:
    // they lie past `next` once the record is gathered.
    if (count <= wideStampedCopy && at + wideStampedCopy <= fillCount && room >= wideStampedCopy) {
      std::memcpy(next, from, wideStampedCopy);
    } else {
      host_files::CopyBytes(next, from, count);
    }
    if (stamped) next[stampAt] = letter;
    next[count] = carriageReturn;
    next[count + 1] = lineFeed;
    next += count + 2;
    room -= count + 2;
    last = {from, span};
    at = cr + 1 + (buffer[cr + 1] == lineFeed ? 1 : 0);
  }
  if (last.bytes != nullptr) {
    lines.readIndex = at;
    output.next = next;
    GatherRecords(output, 0);  // the records' entry of the calls, where they start one
  }
  return last;
}

}  // namespace typestik
