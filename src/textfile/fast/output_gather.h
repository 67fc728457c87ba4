// Output gathered for a regular file and handed to the system in large writes.
//
// Every write call on such a file appends its bytes and remembers, per call, where its bytes end
// and the location and trap target the caller gives it (the file layer's: those running when the
// call was made). The bytes reach the system when the buffer is full and whenever the file layer
// hands them over (gathered_output.h says when).
//
// A write that fails or stores less is traced back to the call that plain writes (one write call
// per call) would have failed in: the call holding the first byte not stored. If that byte is
// inside the call, its write would have been short. If it is the call's first byte, a write is
// made from there and its outcome decides: a failure is the call's failure, nothing stored is a
// short write, and bytes stored carry on; for a call begun in the buffer before (its first bytes
// ended that one, GatherCallHead), whose own write would have stored those, nothing stored or a
// failure is a short write too. The failure carries that call's location and trap target; the
// calls after it are dropped, as plain writes would never have made them.
//
// In the threaded fast layer a full buffer is handed to a writer thread of the file, and the calls
// go on into another buffer while it is written. The writer makes the writes of the buffers in
// turn, as above (several in one write where that write stores them all), and stops at the first
// failure or short write, keeping it, traced back to its call in the same way; the buffers
// handed over after it are never written. The failure comes back at the next handing over: of the
// next full buffer, or the one that waits for the writer to have finished everything handed to
// it. Nothing here raises, on either thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "textfile/fast/gather_layout.h"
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
  // Threaded: takes full buffers; none until it is first asked for (WriterTakesBuffers) once
  // `bytesBeforeWriter` bytes have been written from this thread, and none where it cannot be
  // had. It is made for `handle`, holding `writesBehind` buffers.
  WriteBehind* writer = nullptr;
  OsHandle handle = noHandle;
  std::uint32_t writesBehind = 0;
  std::uint64_t bytesBeforeWriter = 0;
  std::uint8_t* stage = nullptr;  // `stageBytes`
  bool handedOver = false;        // buffers have gone to the writer since it was last waited for
  LineEndStretch lineEnds;        // of the bytes gathered
  bool continued = false;         // the first call was begun in the buffer before (GatherCallRest)
};

// A failed call: how it failed, and the location and trap target it was gathered with.
struct OutputFailure {
  // The system refused the call's write (`systemFailure` says why); otherwise the write stored
  // less than the call's bytes, and `systemFailure` is what the system said of the rest, if
  // anything (0 when it said nothing).
  bool refused = false;
  std::uint32_t location = 0;
  int trapTarget = 0;
  OsFailure systemFailure = 0;
};

// Bytes gathered with their calls: a buffer being filled or one handed to the writer.
struct GatheredBatch {
  std::uint8_t* bytes = nullptr;
  PendingCall* calls = nullptr;
  std::uint32_t used = 0;
  std::uint32_t callCount = 0;
  LineEndStretch lineEnds;
  // The first call's bytes before these ended the batch before: a write of them that fails or
  // stores nothing is a short write of that call.
  bool continued = false;
};

// A buffer of `capacity` bytes and `callCapacity` calls (at least one of each); none when there is
// no memory for it. `writesBehind` adds a writer thread holding that many full buffers, where
// there is memory for them; it is made and started when it is first asked to take a buffer after
// the buffers of `bytesBeforeWriter` bytes have been written from this thread (0: the first).
PendingOutput* MakePendingOutput(OsHandle handle, std::uint32_t capacity,
                                 std::uint32_t callCapacity, std::uint32_t writesBehind,
                                 std::uint64_t bytesBeforeWriter) noexcept;
// Ends the writer thread, if any; called before the handle is closed, and after the last wait.
void StopWriter(PendingOutput* pending) noexcept;
void FreePendingOutput(PendingOutput* pending) noexcept;

// The writes of one batch, each from the first byte not yet stored. False, with the failure
// traced back to its call, when one fails or stores less. Raises nothing: the writer runs it too.
bool WriteGathered(OsHandle handle, const GatheredBatch& batch, OutputFailure& failure) noexcept;

// The batches one after the other, as WriteGathered of each in turn would write them, but in one
// write where it stores everything: every batch starts with a call, so a write that stores less
// or fails is traced back from the first byte not stored just the same. The stretch of line ends
// of each batch is written from `lineEnds` where it is given (CR LF over and over, at least as
// many bytes as any stretch), the rest from the batch. At most `mostBatchesWrittenAtOnce`
// batches.
inline constexpr int mostBatchesWrittenAtOnce = mostSpansWrittenAtOnce / 3;
bool WriteGatheredTogether(OsHandle handle, const GatheredBatch* batches, int batchCount,
                           const std::uint8_t* lineEnds, OutputFailure& failure) noexcept;

// Hands every gathered byte to the system through `handle`, after waiting for the writer to
// finish what it was given. False, with the failure, when a write failed; nothing is gathered
// afterwards either way.
bool HandOverPendingOutput(PendingOutput& pending, OsHandle handle,
                           OutputFailure& failure) noexcept;

// Gives the full buffer to the writer thread and goes on with an empty one. False, with the
// failure, when a buffer handed over before has failed: nothing is gathered then, and the writer
// holds nothing any more.
bool PassOnToWriter(PendingOutput& pending, OutputFailure& failure) noexcept;

// Whether the full buffer can go to a writer thread now: the bytes before the writer have been
// written (a buffer it does not take counts towards them, as this thread is to write it), and
// there is a writer, or one is made now, and it runs.
bool WriterTakesBuffers(PendingOutput& pending) noexcept;

// Appends the bytes of one call, made at `location` under `trapTarget`; false, appending nothing,
// when the buffer or the list of calls is too full for it. Twice per record, so the usual case is
// kept to a few stores.
inline bool GatherCallBytes(PendingOutput& pending, const std::uint8_t* bytes, std::uint32_t count,
                            std::uint32_t location, int trapTarget) noexcept {
  if (count == 0) return true;  // a write of nothing changes nothing and cannot be short
  if (count > pending.capacity - pending.used || pending.callCount == pending.callCapacity)
      [[unlikely]] {
    return false;
  }
  std::uint8_t* to = pending.bytes + pending.used;
  pending.used += count;
  pending.calls[pending.callCount++] = {pending.used, location, trapTarget};
  std::memcpy(to, bytes, count);
  return true;
}

// The first bytes of a call too long for the room left, as many as fill the buffer to the brim,
// made at `location` under `trapTarget`: every buffer but the last is then written whole, at
// offsets that are multiples of its size, which is how the system stores them fastest. Gives the
// bytes taken; none where the list of calls is full, the buffer is, or the call fits after all.
inline std::uint32_t GatherCallHead(PendingOutput& pending, const std::uint8_t* bytes,
                                    std::uint32_t count, std::uint32_t location,
                                    int trapTarget) noexcept {
  const std::uint32_t room = pending.capacity - pending.used;
  if (room == 0 || room >= count || pending.callCount == pending.callCapacity) return 0;
  GatherCallBytes(pending, bytes, room, location, trapTarget);
  return room;
}

// The rest of the call whose head ended the buffer handed over before, as the first call of the
// empty buffer that follows it; `count` is at most its capacity.
inline void GatherCallRest(PendingOutput& pending, const std::uint8_t* bytes, std::uint32_t count,
                           std::uint32_t location, int trapTarget) noexcept {
  pending.continued = true;
  GatherCallBytes(pending, bytes, count, location, trapTarget);
}

}  // namespace typestik
