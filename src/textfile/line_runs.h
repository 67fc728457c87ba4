// Runs of lines read where they lie in an Input file's buffer, and runs of write calls put
// straight into an Output file's gathering buffer: for a caller that moves many lines at once and
// does nothing between them that could fail.
//
// A line run gives exactly the lines that ReadLine takes from the buffer without loading or
// searching further: the whole line and the byte after its CR in the buffer, before any 26, and
// no longer than the longest text. A gather run takes exactly the calls that WriteText and
// WriteLineEnd would gather without handing anything over. Each keeps what it needs of the file
// in the run itself, so a loop over the lines can hold it in registers; the file is as those
// ReadLines and writes would leave it once the run ends. Nothing else may use the two files while
// their runs are open, and nothing that can be raised may run during them.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/error_trap.h"
#include "core/text_value.h"
#include "textfile/file_internals.h"
#include "textfile/file_table.h"
#include "textfile/output_gather.h"

namespace typestik {

struct LineRun {
  FileEntry* entry = nullptr;  // none when the file gives no line this way
  const std::uint8_t* buffer = nullptr;
  std::uint32_t readIndex = 0;
  std::uint32_t fillCount = 0;
  std::uint32_t dataEnd = 0;
  const std::uint32_t* nextLineEnd = nullptr;
  const std::uint32_t* lineEndsEnd = nullptr;
  bool allLineEndsListed = false;
};

// A run on a disk file open for Input; one without an entry for any other file.
inline LineRun StartLineRun(FileEntry* entry) noexcept {
  if (entry == nullptr || entry->kind != FileKind::DiskFile || entry->mode != FileMode::Input) {
    return {};
  }
  return {entry,          entry->buffer,      entry->readIndex,  entry->fillCount,
          entry->dataEnd, entry->nextLineEnd, entry->lineEndsEnd, entry->allLineEndsListed};
}

inline LineRun StartLineRun(FileNumber number) noexcept {
  return StartLineRun(FindFileEntry(number));
}

// The first CR of the data from readIndex on, or none: from the list of the load where it has
// one. The CRs of lines that ReadLine took meanwhile by its own search are passed.
inline const std::uint8_t* NextCarriageReturn(LineRun& run) noexcept {
  const std::uint32_t* listed = run.nextLineEnd;
  while (listed != run.lineEndsEnd && *listed < run.readIndex) ++listed;
  run.nextLineEnd = listed;
  if (listed != run.lineEndsEnd) return run.buffer + *listed;
  if (run.allLineEndsListed) return nullptr;
  return static_cast<const std::uint8_t*>(
      std::memchr(run.buffer + run.readIndex, carriageReturn, run.dataEnd - run.readIndex));
}

// The next line, without its line end, read where it lies in the buffer; bytes null when ReadLine
// would have to load or look further for it. Takes nothing.
inline TextPart PeekLine(LineRun& run) noexcept {
  if (run.entry == nullptr) return {};
  const std::uint8_t* cr = NextCarriageReturn(run);
  if (cr == nullptr) return {};
  const std::uint8_t* from = run.buffer + run.readIndex;
  const auto span = static_cast<std::uint32_t>(cr - from);
  if (run.readIndex + span + 1 >= run.fillCount ||
      span > static_cast<std::uint32_t>(maxTextLength)) {
    return {};
  }
  return {from, static_cast<int>(span)};
}

// Takes the line PeekLine gave, with its line end, as ReadLine takes it. Its bytes stay where
// they are until the run ends.
inline void TakeLine(LineRun& run, const TextPart& line) noexcept {
  const std::uint32_t next = run.readIndex + static_cast<std::uint32_t>(line.length) + 1;
  run.readIndex = next + (run.buffer[next] == lineFeed ? 1 : 0);
  if (run.nextLineEnd != run.lineEndsEnd) ++run.nextLineEnd;  // its CR, when it came from there
}

// The lines taken are taken from the file.
inline void EndLineRun(const LineRun& run) noexcept {
  if (run.entry == nullptr) return;
  run.entry->readIndex = run.readIndex;
  run.entry->nextLineEnd = run.nextLineEnd;
}

struct GatherRun {
  FileEntry* entry = nullptr;  // none when the file's output is not gathered
  std::uint8_t* bytes = nullptr;  // the buffer
  std::uint8_t* next = nullptr;   // where the next call's bytes go
  std::uint8_t* end = nullptr;
  PendingCall* nextCall = nullptr;
  PendingCall* callsEnd = nullptr;
  TrapLabel trapTarget = noTrapTarget;  // set when the run started, and all through it
};

// A run on a file whose output is gathered (an Output disk file in the fast file layer); one
// without an entry for any other file. The trap target now set is the one of every call of the
// run.
inline GatherRun StartGatherRun(FileNumber number) noexcept {
  FileEntry* entry = FindFileEntry(number);
  if (entry == nullptr || entry->pending == nullptr) return {};
  const PendingOutput& pending = *entry->pending;
  return {entry,
          pending.bytes,
          pending.bytes + pending.used,
          pending.bytes + pending.capacity,
          pending.calls + pending.callCount,
          pending.calls + pending.callCapacity,
          errorTrap.trapTarget};
}

// Where the next `count` bytes go when `calls` write calls of `count` bytes in all are gathered
// without handing anything over; null when the buffer or its list of calls would fill first.
inline std::uint8_t* GatherRoom(const GatherRun& run, std::uint32_t count,
                                std::uint32_t calls) noexcept {
  if (run.entry == nullptr || count > static_cast<std::size_t>(run.end - run.next) ||
      calls > static_cast<std::size_t>(run.callsEnd - run.nextCall)) {
    return nullptr;
  }
  return run.next;
}

// The write call of the `count` bytes the caller has put at the room, kept as WriteText keeps it
// when `location` is running. A call of nothing is no call.
inline void GatherCall(GatherRun& run, std::uint32_t count, std::uint32_t location) noexcept {
  if (count == 0) return;
  run.next += count;
  *run.nextCall++ = {static_cast<std::uint32_t>(run.next - run.bytes), location, run.trapTarget};
}

// WriteLineEnd's call, at the room.
inline void GatherLineEnd(GatherRun& run, std::uint32_t location) noexcept {
  run.next[0] = carriageReturn;
  run.next[1] = lineFeed;
  GatherCall(run, 2, location);
}

// The calls gathered are the file's.
inline void EndGatherRun(const GatherRun& run) noexcept {
  if (run.entry == nullptr) return;
  PendingOutput& pending = *run.entry->pending;
  pending.used = static_cast<std::uint32_t>(run.next - run.bytes);
  pending.callCount = static_cast<std::uint32_t>(run.nextCall - pending.calls);
}

}  // namespace typestik
