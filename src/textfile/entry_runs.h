// Line runs and gather runs (fast/line_runs.h) started on a file's entry and ended into it, and
// the bulk lane (fast/bulk_lane.h) opened and closed on two files: once a run ends, the file is
// as the ReadLines or the writes of the run would have left it. What must hold while runs are
// open is said in fast/bulk_lane.h.
#pragma once

#include <cstring>

#include "core/error_trap.h"
#include "core/text_value.h"
#include "textfile/fast/bulk_lane.h"
#include "textfile/gathered_output.h"
#include "textfile/file_entry.h"

namespace typestik {

// A run on a disk file open for Input; one that gives no line for any other file.
inline LineRun StartLineRun(const FileEntry* entry) noexcept {
  if (entry == nullptr || entry->kind != FileKind::DiskFile || entry->mode != FileMode::Input) {
    return {};
  }
  return {entry->buffer,  entry->readIndex,   entry->fillCount,
          entry->dataEnd, entry->lineEndBits, static_cast<std::uint32_t>(maxTextLength)};
}

// The lines taken are taken from the file the run was started on.
inline void EndLineRun(FileEntry* entry, const LineRun& run) noexcept {
  if (run.buffer == nullptr) return;
  entry->readIndex = run.readIndex;
}

// A run on a file whose output is gathered (an Output disk file in the fast file layer); one
// that gathers nothing for any other file. The trap target now set is the one of every call of
// the run.
inline GatherRun StartGatherRun(const FileEntry* entry) noexcept {
  if (entry == nullptr || entry->pending == nullptr) return {};
  const PendingOutput& pending = *entry->pending;
  const std::uint32_t cacheLineUsed = pending.used % cacheLineBytes;
  const std::uint32_t cacheLineOffset = pending.used - cacheLineUsed;
  std::memcpy(pending.stage, pending.bytes + cacheLineOffset, cacheLineUsed);
  const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(pending.stage) - cacheLineOffset;
  GatherRun run;
  run.stage = pending.stage;
  run.stageFull = pending.stage + (stageBytes - mostBytesStagedAtOnce);
  run.next = pending.stage + cacheLineUsed;
  run.unstored = pending.stage;
  run.storeAt = pending.bytes + cacheLineOffset;
  run.origin = origin;
  run.limit = origin + pending.capacity;
  run.nextCall = pending.calls + pending.callCount;
  run.callsEnd = pending.calls + pending.callCapacity;
  run.trapTarget = errorTrap.trapTarget;
  run.pastCaches = pending.writer != nullptr;
  run.lineEnds = pending.lineEnds;
  return run;
}

// The calls gathered are the file's, and their bytes are in its buffer, where every thread that
// is handed the buffer afterwards sees them.
inline void EndGatherRun(FileEntry* entry, GatherRun& run) noexcept {
  if (run.stage == nullptr) return;
  EndRecords(run);
  StoreCompleteCacheLines(run);
  std::memcpy(run.storeAt, run.unstored, static_cast<std::size_t>(run.next - run.unstored));
  OrderCacheLinesStored();
  PendingOutput& pending = *entry->pending;
  pending.used = NextOffset(run);
  pending.callCount = static_cast<std::uint32_t>(run.nextCall - pending.calls);
  pending.lineEnds = run.lineEnds;
}

// A lane from the file of `source` to the file of `target`, and the two entries it runs on. The
// records it gathers (LaneRecord) are written by the WriteText calls made at `recordLocation` and
// the WriteLineEnd calls made at `recordLineEndLocation`.
struct EntryLane {
  FileEntry* source = nullptr;
  FileEntry* target = nullptr;
  BulkLane lane;
};

inline EntryLane OpenBulkLane(FileNumber source, FileNumber target, std::uint32_t recordLocation,
                              std::uint32_t recordLineEndLocation) noexcept {
  EntryLane opened{FindFileEntry(source), FindFileEntry(target), {}};
  opened.lane = {StartLineRun(opened.source), StartGatherRun(opened.target)};
  opened.lane.output.recordLocation = recordLocation;
  opened.lane.output.recordLineEndLocation = recordLineEndLocation;
  return opened;
}

inline void CloseBulkLane(EntryLane& opened) noexcept {
  EndLineRun(opened.source, opened.lane.lines);
  EndGatherRun(opened.target, opened.lane.output);
}

}  // namespace typestik
