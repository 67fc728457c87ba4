#include "textfile/line_io.h"

#include <array>
#include <cstring>

#include "core/error_trap.h"
#include "core/termination.h"
#include "textfile/entry_runs.h"
#include "textfile/fast/read_ahead.h"
#include "textfile/file_entry.h"
#include "textfile/gathered_output.h"
#include "textfile/system_failures.h"
#include "host_files.h"

namespace typestik {
namespace {

// A line whose bytes do not all lie in one load is gathered here. One line is read at a time, and
// it can never be longer than the longest text.
std::array<std::uint8_t, maxTextLength> lineArea;

FileEntry& InputEntry(FileNumber number) {
  FileEntry* entry = FindFileEntry(number);
  if (entry == nullptr) RaiseError(ErrorNumber::FileNotOpen);
  if (entry->mode != FileMode::Input) RaiseError(ErrorNumber::WrongFileMode);
  return *entry;
}

FileEntry& OutputEntry(FileNumber number) {
  FileEntry* entry = FindFileEntry(number);
  if (entry == nullptr) RaiseError(ErrorNumber::FileNotOpen);
  if (entry->mode != FileMode::Output) RaiseError(ErrorNumber::WrongFileMode);
  return *entry;
}

// The next byte is in the buffer afterwards, unless there is none.
bool HaveNextByte(FileEntry& entry) {
  if (entry.readIndex == entry.fillCount) LoadBuffer(entry);
  return entry.readIndex < entry.fillCount;
}

// The whole rule for a line of a disk file, for lines that the fast path of ReadLine leaves:
// those that run past the end of a load or of the data, and those too long.
TextValue ReadDiskLine(FileEntry& entry) {
  std::size_t gathered = 0;
  for (;;) {
    if (!HaveNextByte(entry) || entry.readIndex == entry.dataEnd) break;  // none, or the 26
    const std::uint8_t* from = entry.buffer + entry.readIndex;
    const std::size_t available = entry.dataEnd - entry.readIndex;
    const std::uint8_t* cr = host_files::FindByte(from, carriageReturn, available);
    const std::size_t span = cr != nullptr ? static_cast<std::size_t>(cr - from) : available;
    if (gathered + span > static_cast<std::size_t>(maxTextLength)) {
      // The byte that makes the line too long has been taken from the file.
      entry.readIndex += static_cast<std::uint32_t>(maxTextLength - gathered + 1);
      RaiseError(ErrorNumber::TextTooLong);
    }
    std::memcpy(lineArea.data() + gathered, from, span);
    gathered += span;
    entry.readIndex += static_cast<std::uint32_t>(span);
    if (cr == nullptr) continue;  // on in the next load, or stopped by the 26
    ++entry.readIndex;
    // A line feed after the CR may come with the next load, when the CR ended this one.
    if (HaveNextByte(entry) && entry.buffer[entry.readIndex] == lineFeed) ++entry.readIndex;
    return MakeText(lineArea.data(), gathered);
  }
  if (gathered == 0) RaiseError(ErrorNumber::ReadPastEnd);
  return MakeText(lineArea.data(), gathered);
}

// A device gives one byte per read, and a line feed after a CR is left for the next line: looking
// for it would wait for a byte that may never come.
TextValue ReadDeviceLine(FileEntry& entry) {
  std::size_t gathered = 0;
  while (HaveNextByte(entry)) {
    const std::uint8_t byte = entry.buffer[entry.readIndex];
    if (byte == endOfData) break;
    ++entry.readIndex;
    if (byte == carriageReturn) return MakeText(lineArea.data(), gathered);
    if (gathered == static_cast<std::size_t>(maxTextLength)) RaiseError(ErrorNumber::TextTooLong);
    lineArea[gathered++] = byte;
  }
  if (gathered == 0) RaiseError(ErrorNumber::ReadPastEnd);
  return MakeText(lineArea.data(), gathered);
}

[[gnu::noinline]] void Write(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count) {
  if (entry.pending != nullptr) {
    GatherOutput(entry, bytes, count);
    return;
  }
  switch (entry.kind) {
    case FileKind::DiskFile:
    case FileKind::SystemDevice:
      WriteAtOnce(entry, bytes, count);
      return;
    case FileKind::NullDevice:
      return;
    default:
      // The screen, console and printer names open, but this host has nothing behind them:
      // a device that takes none of the bytes given.
      if (count > 0) RaiseError(ErrorNumber::DeviceIoError);
      return;
  }
}

// A read of a stream or a device that may wait. Before a wait, which may be long, the records
// written so far go to the system, so that a reader of the new catalog has them meanwhile; a stop
// request or a hangup ends the wait, and the program, as a stop does.
OsResult ReadWaiting(FileEntry& entry, std::size_t room) {
  const OsResult now = WaitForInput(entry.handle, false);
  if (!now.ok()) return now;
  if (now.value == 0) SettlePendingOutput();
  for (bool ready = now.value != 0;; ready = false) {
    if (!ready) {
      const OsResult waited = WaitForInput(entry.handle, true);
      if (MeaningOf(waited.failure) == FailureMeaning::StoppedWaiting) EndProgramForStop();
      if (!waited.ok()) return waited;
    }
    const OsResult got = ReadBytes(entry.handle, entry.buffer, room);
    if (got.ok() || MeaningOf(got.failure) != FailureMeaning::NothingYet) return got;
  }
}

void FinishLoad(FileEntry& entry, std::uint32_t count) {
  entry.fillCount = count;
  const std::uint8_t* end = host_files::FindByte(entry.buffer, endOfData, count);
  entry.dataEnd = end != nullptr ? static_cast<std::uint32_t>(end - entry.buffer) : count;
}

// The slow paths are kept out of line, so that the usual case stays a short leaf.
[[gnu::noinline]] bool AtEndOfFileSlow(FileNumber number) {
  FileEntry* found = FindFileEntry(number);
  if (found == nullptr) RaiseError(ErrorNumber::FileNotOpen);
  FileEntry& entry = *found;
  if (IsNamedDevice(entry.kind)) RaiseError(ErrorNumber::WrongFileMode);
  // Before asking a device about its input: a handle opened for writing only has none to ask
  // about on this host.
  if (entry.mode == FileMode::Output) RaiseError(ErrorNumber::WrongFileMode);
  // A device tells that its input is exhausted only by a read that gives nothing, so the test
  // reads the next byte and keeps it for the reader. A 26 taken from a device ends the data as it
  // does in a file: a catalog passed through a FIFO ends where it would on disk.
  const bool atEnd = !HaveNextByte(entry) || entry.readIndex == entry.dataEnd;
  if (atEnd) NoteEndOfSource(number);
  return atEnd;
}

[[gnu::noinline]] TextValue ReadLineSlow(FileNumber number) {
  FileEntry& entry = InputEntry(number);
  switch (entry.kind) {
    case FileKind::DiskFile:
      return ReadDiskLine(entry);
    case FileKind::SystemDevice:
      return ReadDeviceLine(entry);
    default:
      // The keyboard, the one named device open for Input, belongs to the console.
      RaiseError(ErrorNumber::WrongFileMode);
  }
}

}  // namespace

void LoadBuffer(FileEntry& entry) {
  const std::uint64_t at = entry.bufferStart + entry.readIndex;
  inputProgress.bytesRead.store(at, std::memory_order_relaxed);  // once a load: for a display
  entry.bufferStart = at;
  entry.readIndex = 0;
  entry.fillCount = 0;
  entry.dataEnd = 0;
  entry.lineEndBits = nullptr;
  OsResult got;
  if (entry.kind == FileKind::SystemDevice) {
    got = ReadWaiting(entry, 1);
  } else if (entry.stream) {
    got = ReadWaiting(entry, entry.loadSize);
  } else if (entry.loadSize > static_cast<std::uint32_t>(entry.recordLength)) {
    // Reading ahead. A load that fails gives way to the plain load that the reader needs now,
    // and plain loads go on over the whole range of the failed one: a read failure then surfaces
    // at the same byte as with plain loads, and a bad spot is not read again for every record.
    if (at >= entry.plainLoadsUntil) {
      if (entry.readAhead != nullptr) {
        const AheadLoad load = TakeLoad(*entry.readAhead, at);
        if (load.failure == 0) {
          entry.buffer = load.bytes;
          entry.fillCount = load.count;
          entry.dataEnd = load.dataEnd;  // the reader has looked for the 26
          entry.lineEndBits = load.lineEnds;  // and for the CRs before it
          return;
        }
      } else {
        got = ReadBytesAt(entry.handle, entry.buffer, entry.loadSize, at);
        if (got.ok()) {
          FinishLoad(entry, static_cast<std::uint32_t>(got.value));
          return;
        }
      }
      entry.plainLoadsUntil = at + entry.loadSize;
    }
    entry.buffer = entry.loadArea;
    got = ReadBytesAt(entry.handle, entry.buffer, static_cast<std::size_t>(entry.recordLength), at);
  } else {
    const OsResult placed = SetFilePosition(entry.handle, at);
    if (!placed.ok()) RaiseSystemFailure(placed.failure);
    got = ReadBytes(entry.handle, entry.buffer, static_cast<std::size_t>(entry.recordLength));
  }
  if (!got.ok()) RaiseSystemFailure(got.failure);
  FinishLoad(entry, static_cast<std::uint32_t>(got.value));
}

bool AtEndOfFile(FileNumber number) {
  const FileEntry* entry = FindFileEntry(number);
  // The usual case: a byte of data is waiting in the buffer of a disk file.
  if (entry != nullptr && entry->kind == FileKind::DiskFile && entry->mode == FileMode::Input &&
      entry->readIndex < entry->dataEnd) [[likely]] {
    return false;
  }
  return AtEndOfFileSlow(number);
}

TextValue ReadLine(FileNumber number) {
  TextValue line;
  ReadLine(number, line);
  return line;
}

void ReadLine(FileNumber number, TextValue& variable) {
  // The usual case: the whole line and the byte after its CR are in the buffer of a disk file,
  // before any 26. The line is taken from the file before the store is asked to hold it.
  FileEntry* entry = FindFileEntry(number);
  LineRun run = StartLineRun(entry);
  const LineBytes line = PeekLine(run);
  if (line.bytes != nullptr) [[likely]] {
    TakeLine(run, line);
    EndLineRun(entry, run);
    FillText(variable, line.bytes, line.length);
    return;
  }
  AssignText(variable, ReadLineSlow(number));
}

void WriteText(FileNumber number, const TextValue& text) { WriteText(number, WholeText(text)); }

void WriteText(FileNumber number, const TextPart& text) {
  FileEntry* entry = FindFileEntry(number);
  if (entry != nullptr && entry->pending != nullptr) [[likely]] {  // gathered: Output, DiskFile
    GatherOutput(*entry, text.bytes, static_cast<std::uint32_t>(text.length));
    return;
  }
  Write(OutputEntry(number), text.bytes, static_cast<std::uint32_t>(text.length));
}

void WriteLineEnd(FileNumber number) {
  static constexpr std::uint8_t lineEnd[2] = {carriageReturn, lineFeed};
  FileEntry* entry = FindFileEntry(number);
  if (entry != nullptr && entry->pending != nullptr) [[likely]] {
    GatherOutput(*entry, lineEnd, 2);
    return;
  }
  Write(OutputEntry(number), lineEnd, 2);
}

}  // namespace typestik
