// Output gathered for a regular file and handed to the system in large writes.
//
// Every WriteText and WriteLineEnd on such a file appends its bytes and remembers, per call, where
// its bytes end, the location then running and the trap target then set. The bytes reach the
// system when the buffer is full, when the program is about to show anything or to end
// (SettlePendingOutput, which the core runs before every raised error and the console before
// every screen operation and key wait), and when the file is closed.
//
// A write that fails or stores less is traced back to the call that plain writes (one write call
// per call) would have failed in: the call holding the first byte not stored. If that byte is
// inside the call, its write would have been short: error 61. If it is the call's first byte, a
// write is made from there and its outcome decides: a failure maps through SystemFailureTable,
// nothing stored is 61, and bytes stored carry on. The error is raised with that call's location
// and trap target: nothing observable has happened since the call (only reads served from
// buffers and text operations), so deciding now is the same as having decided then. The calls
// after it are dropped, as plain writes would never have made them.
//
// In the threaded fast layer a full buffer is handed to a writer thread of the file, and the calls
// go on into another buffer while it is written. The writer makes the writes of the buffers in
// turn, as above (several in one write where that write stores them all), and stops at the first
// failure or short write, keeping it, traced back to its call in the same way; the buffers
// handed over after it are never written. The failure is raised at the next handing over: of the
// next full buffer, or the one that waits for the writer to have finished everything handed to
// it (before anything is shown, before the program ends, when the file is closed). Between the
// failed call and that moment nothing observable has run either.
// The writer thread only writes and keeps outcomes; it raises nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/error_trap.h"
#include "textfile/fast/gather_layout.h"
#include "textfile/file_entry.h"
#include "textfile/os_files.h"

namespace typestik {

struct WriteBehind;  // the writer thread of a file and the buffers it holds

// A gathering buffer, none when there is no memory for it (aligned to `cacheLineBytes`).
std::uint8_t* NewGatherBytes(std::uint32_t capacity) noexcept;
void DeleteGatherBytes(std::uint8_t* bytes) noexcept;

struct PendingOutput {
  std::uint8_t* bytes = nullptr;
  std::uint32_t used = 0;
  std::uint32_t capacity = 0;
  PendingCall* calls = nullptr;
  std::uint32_t callCount = 0;
  std::uint32_t callCapacity = 0;
  WriteBehind* writer = nullptr;  // threaded: takes full buffers; none where it cannot be had
  std::uint8_t* stage = nullptr;  // `stageBytes`
  bool handedOver = false;        // buffers have gone to the writer since it was last waited for
};

// The error of a failed call, and where and under which trap target the call ran.
struct OutputFailure {
  ErrorNumber number = ErrorNumber::DiskFull;
  std::uint32_t location = 0;
  TrapLabel trapTarget = noTrapTarget;
  OsFailure systemFailure = 0;  // what the system said, when it said it: 0 for a short write
};

// Bytes gathered with their calls: a buffer being filled or one handed to the writer.
struct GatheredBatch {
  std::uint8_t* bytes = nullptr;
  PendingCall* calls = nullptr;
  std::uint32_t used = 0;
  std::uint32_t callCount = 0;
};

// None when there is no memory for it. `threaded` adds a writer thread where there is memory for
// its buffers; it starts with the first full buffer.
PendingOutput* MakePendingOutput(const FastLayerSizes& sizes, OsHandle handle,
                                 bool threaded) noexcept;
// Ends the writer thread, if any; called before the handle is closed, and after the last wait.
void StopWriter(PendingOutput* pending) noexcept;
void FreePendingOutput(PendingOutput* pending) noexcept;

// The writes of one batch, each from the first byte not yet stored. False, with the failure
// traced back to its call, when one fails or stores less. Raises nothing: the writer runs it too.
bool WriteGathered(OsHandle handle, const GatheredBatch& batch, OutputFailure& failure) noexcept;

// The batches one after the other, as WriteGathered of each in turn would write them, but in one
// write where it stores everything: every batch starts with a call, so a write that stores less
// or fails is traced back from the first byte not stored just the same. At most
// `mostSpansWrittenAtOnce` batches.
bool WriteGatheredTogether(OsHandle handle, const GatheredBatch* batches, int batchCount,
                           OutputFailure& failure) noexcept;

// Hands every gathered byte of the entry to the system, after waiting for the writer to finish
// what it was given. False, with the failure, when a write failed; the entry then holds nothing
// gathered any more.
bool HandOverPendingOutput(FileEntry& entry, OutputFailure& failure) noexcept;

// Hands over, raising a failure as the error of the call it belongs to.
void SettleEntryOutput(FileEntry& entry);

// GatherOutput when the buffer or the list of calls is full: hands over first, to the writer
// thread where there is one. A call larger than the whole buffer is then written at once, as a
// plain write, after everything before it.
void GatherOutputAfterHandOver(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count);

// Appends the bytes of one call. Twice per record, so the usual case is kept to a few stores.
inline void GatherOutput(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count) {
  if (count == 0) return;  // a write of nothing changes nothing and cannot be short
  PendingOutput& pending = *entry.pending;
  if (count > pending.capacity - pending.used || pending.callCount == pending.callCapacity)
      [[unlikely]] {
    GatherOutputAfterHandOver(entry, bytes, count);
    return;
  }
  std::uint8_t* to = pending.bytes + pending.used;
  pending.used += count;
  pending.calls[pending.callCount++] = {pending.used, currentLocation, errorTrap.trapTarget};
  std::memcpy(to, bytes, count);
}

// The plain write of one call: one write call, a failure raised through SystemFailureTable, and
// fewer bytes stored than given raised as 61 (57 for a SystemDevice).
void WriteAtOnce(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count);

}  // namespace typestik
