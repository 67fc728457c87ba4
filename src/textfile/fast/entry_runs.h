// Line runs and gather runs (line_runs.h) started on a file's entry and ended into it: once a run
// ends, the file is as the ReadLines or the writes of the run would have left it. What must hold
// while runs are open is said in bulk_lane.h.
#pragma once

#include <cstring>

#include "core/error_trap.h"
#include "textfile/fast/line_runs.h"
#include "textfile/fast/output_gather.h"
#include "textfile/file_entry.h"

namespace typestik {

// A run on a disk file open for Input; one without an entry for any other file.
inline LineRun StartLineRun(FileEntry* entry) noexcept {
  if (entry == nullptr || entry->kind != FileKind::DiskFile || entry->mode != FileMode::Input) {
    return {};
  }
  return {entry, entry->buffer, entry->readIndex, entry->fillCount, entry->dataEnd,
          entry->lineEndBits};
}

inline LineRun StartLineRun(FileNumber number) noexcept {
  return StartLineRun(FindFileEntry(number));
}

// The lines taken are taken from the file.
inline void EndLineRun(const LineRun& run) noexcept {
  if (run.entry == nullptr) return;
  run.entry->readIndex = run.readIndex;
}

// A run on a file whose output is gathered (an Output disk file in the fast file layer); one
// without an entry for any other file. The trap target now set is the one of every call of the
// run.
inline GatherRun StartGatherRun(FileNumber number) noexcept {
  FileEntry* entry = FindFileEntry(number);
  if (entry == nullptr || entry->pending == nullptr) return {};
  const PendingOutput& pending = *entry->pending;
  const std::uint32_t cacheLineUsed = pending.used % cacheLineBytes;
  const std::uint32_t cacheLineOffset = pending.used - cacheLineUsed;
  std::memcpy(pending.stage, pending.bytes + cacheLineOffset, cacheLineUsed);
  const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(pending.stage) - cacheLineOffset;
  return {entry,
          pending.stage,
          pending.stage + (stageBytes - mostBytesStagedAtOnce),
          pending.stage + cacheLineUsed,
          pending.stage,
          pending.bytes + cacheLineOffset,
          origin,
          origin + pending.capacity,
          pending.calls + pending.callCount,
          pending.calls + pending.callCapacity,
          errorTrap.trapTarget,
          pending.writer != nullptr};
}

// The calls gathered are the file's, and their bytes are in its buffer, where every thread that
// is handed the buffer afterwards sees them.
inline void EndGatherRun(GatherRun& run) noexcept {
  if (run.entry == nullptr) return;
  EndRecords(run);
  StoreCompleteCacheLines(run);
  std::memcpy(run.storeAt, run.unstored, static_cast<std::size_t>(run.next - run.unstored));
  OrderCacheLinesStored();
  PendingOutput& pending = *run.entry->pending;
  pending.used = NextOffset(run);
  pending.callCount = static_cast<std::uint32_t>(run.nextCall - pending.calls);
}

}  // namespace typestik
