#include "textfile/fast/output_gather.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "textfile/catalog_bytes.h"
#include "textfile/fast/write_behind.h"

namespace typestik {
namespace {

// One write call of a batch: its bytes, where it ran and under which trap target, and whether its
// bytes before `start` ended the batch before.
struct CallMade {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t location;
  int trapTarget;
  bool begunBefore = false;
};

// The call that holds byte `offset` of the batch; there always is one below `used`. In a run of
// records, the call is found from the run's start by the CRs that end its records.
CallMade CallHolding(const GatheredBatch& batch, std::uint32_t offset) noexcept {
  const PendingCall* first = batch.calls;
  const PendingCall* last = first + batch.callCount;
  const PendingCall& entry = *std::upper_bound(
      first, last, offset, [](std::uint32_t at, const PendingCall& call) { return at < call.end; });
  std::uint32_t start = &entry == first ? 0 : (&entry - 1)->end;
  if (entry.lineEndLocation == 0) {
    return {start, entry.end, entry.location, entry.trapTarget, &entry == first && batch.continued};
  }
  for (;;) {
    const auto* cr = static_cast<const std::uint8_t*>(
        std::memchr(batch.bytes + start, carriageReturn, entry.end - start));
    const auto lineEnd = static_cast<std::uint32_t>(cr - batch.bytes);
    if (offset < lineEnd) return {start, lineEnd, entry.location, entry.trapTarget};
    if (offset < lineEnd + 2) {
      return {lineEnd, lineEnd + 2, entry.lineEndLocation, entry.trapTarget};
    }
    start = lineEnd + 2;
  }
}

GatheredBatch BatchOf(const PendingOutput& pending) noexcept {
  return {pending.bytes, pending.calls, pending.used, pending.callCount, pending.lineEnds,
          pending.continued};
}

void DropGathered(PendingOutput& pending) noexcept {
  pending.used = 0;
  pending.callCount = 0;
  pending.lineEnds = {};
  pending.continued = false;
}

}  // namespace

std::uint8_t* NewGatherBytes(std::uint32_t capacity) noexcept {
  return new (std::align_val_t{cacheLineBytes}, std::nothrow) std::uint8_t[capacity];
}

void DeleteGatherBytes(std::uint8_t* bytes) noexcept {
  ::operator delete[](bytes, std::align_val_t{cacheLineBytes});
}

PendingOutput* MakePendingOutput(OsHandle handle, std::uint32_t capacity,
                                 std::uint32_t callCapacity, std::uint32_t writesBehind,
                                 std::uint64_t bytesBeforeWriter) noexcept {
  auto* pending = new (std::nothrow) PendingOutput;
  if (pending == nullptr) return nullptr;
  pending->capacity = std::max<std::uint32_t>(capacity, 1);
  pending->callCapacity = std::max<std::uint32_t>(callCapacity, 1);
  pending->bytes = NewGatherBytes(pending->capacity);
  pending->calls = new (std::nothrow) PendingCall[pending->callCapacity];
  pending->stage = NewGatherBytes(stageBytes);
  if (pending->bytes == nullptr || pending->calls == nullptr || pending->stage == nullptr) {
    FreePendingOutput(pending);
    return nullptr;
  }
  pending->handle = handle;
  pending->writesBehind = writesBehind;
  pending->bytesBeforeWriter = bytesBeforeWriter;
  return pending;
}

void StopWriter(PendingOutput* pending) noexcept {
  if (pending == nullptr) return;
  FreeWriteBehind(pending->writer);
  pending->writer = nullptr;
  pending->writesBehind = 0;
  pending->handedOver = false;
}

void FreePendingOutput(PendingOutput* pending) noexcept {
  if (pending == nullptr) return;
  StopWriter(pending);
  DeleteGatherBytes(pending->bytes);
  DeleteGatherBytes(pending->stage);
  delete[] pending->calls;
  delete pending;
}

namespace {

// The failure of a write made from the call's first byte here that failed or stored nothing: the
// call's own write would have done the same, or, where the call was begun in the batch before,
// stored those bytes and come up short.
OutputFailure FailureOfWriteFrom(const CallMade& call, const OsResult& result) noexcept {
  return {!result.ok() && !call.begunBefore, call.location, call.trapTarget, result.failure};
}

// The writes of the batch from byte `stored` on, which a write has stored the bytes before;
// `cutShortBy` is what the system said of the rest, if anything.
bool WriteGatheredFrom(OsHandle handle, const GatheredBatch& batch, std::uint32_t stored,
                       OsFailure cutShortBy, OutputFailure& failure) noexcept {
  while (stored < batch.used) {
    const CallMade call = CallHolding(batch, stored);
    if (stored != call.start) {  // inside the call: its own write would be short
      failure = {false, call.location, call.trapTarget, cutShortBy};
      return false;
    }
    // A call's first byte: that call's own write comes next.
    const OsResult result = WriteBytes(handle, batch.bytes + stored, batch.used - stored);
    if (!result.ok() || result.value == 0) {
      failure = FailureOfWriteFrom(call, result);
      return false;
    }
    stored += static_cast<std::uint32_t>(result.value);
    cutShortBy = result.cutShortBy;
  }
  return true;
}

}  // namespace

bool WriteGathered(OsHandle handle, const GatheredBatch& batch, OutputFailure& failure) noexcept {
  return WriteGatheredFrom(handle, batch, 0, 0, failure);
}

bool WriteGatheredTogether(OsHandle handle, const GatheredBatch* batches, int batchCount,
                           const std::uint8_t* lineEnds, OutputFailure& failure) noexcept {
  std::array<ByteSpan, mostSpansWrittenAtOnce> spans;
  int spanCount = 0;
  for (int i = 0; i < batchCount; ++i) {
    const GatheredBatch& batch = batches[i];
    const LineEndStretch stretch = batch.lineEnds;
    if (lineEnds == nullptr || stretch.from == stretch.to) {
      spans[static_cast<std::size_t>(spanCount++)] = {batch.bytes, batch.used};
      continue;
    }
    // The bytes before the stretch, the stretch from the block, the bytes after it.
    spans[static_cast<std::size_t>(spanCount++)] = {batch.bytes, stretch.from};
    spans[static_cast<std::size_t>(spanCount++)] = {lineEnds, stretch.to - stretch.from};
    spans[static_cast<std::size_t>(spanCount++)] = {batch.bytes + stretch.to,
                                                    batch.used - stretch.to};
  }
  const OsResult result = WriteSpans(handle, spans.data(), spanCount);
  if (!result.ok() || result.value == 0) {
    failure = FailureOfWriteFrom(CallHolding(batches[0], 0), result);
    return false;
  }
  // The rest from the first byte not stored, batch by batch.
  auto stored = static_cast<std::uint64_t>(result.value);
  for (int i = 0; i < batchCount; ++i) {
    const std::uint32_t storedHere =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, batches[i].used));
    stored -= storedHere;
    if (!WriteGatheredFrom(handle, batches[i], storedHere, result.cutShortBy, failure)) {
      return false;
    }
  }
  return true;
}

bool HandOverPendingOutput(PendingOutput& pending, OsHandle handle,
                           OutputFailure& failure) noexcept {
  bool written = true;
  if (pending.handedOver) {
    pending.handedOver = false;
    written = AwaitWriter(*pending.writer, failure);
  }
  if (written && pending.used != 0) written = WriteGathered(handle, BatchOf(pending), failure);
  DropGathered(pending);
  return written;
}

bool PassOnToWriter(PendingOutput& pending, OutputFailure& failure) noexcept {
  GatheredBatch batch = BatchOf(pending);
  if (!PassToWriter(*pending.writer, batch, failure)) {
    DropGathered(pending);
    pending.handedOver = false;  // the writer holds nothing any more
    return false;
  }
  pending.bytes = batch.bytes;
  pending.calls = batch.calls;
  DropGathered(pending);
  pending.handedOver = true;
  return true;
}

bool WriterTakesBuffers(PendingOutput& pending) noexcept {
  // The buffers before the writer is due are written on this thread, their bytes counted.
  if (pending.bytesBeforeWriter != 0) {
    pending.bytesBeforeWriter -= std::min<std::uint64_t>(pending.bytesBeforeWriter, pending.used);
    return false;
  }
  // Made when first asked for, so that a file that never hands a buffer over touches none of the
  // writer's. Without memory for its buffers the output is handed over on this thread, which is
  // the same to everything but the clock.
  if (pending.writer == nullptr && pending.writesBehind != 0) {
    pending.writer = MakeWriteBehind(pending.handle, pending.capacity, pending.callCapacity,
                                     pending.writesBehind);
    pending.writesBehind = 0;
  }
  return pending.writer != nullptr && WriterReady(*pending.writer);
}

}  // namespace typestik
