/*
 * Bytes from several output calls collect in one buffer per file entry, and each call's end offset
 * and error location are kept beside them, so that a failure met later is still raised against the
 * call whose bytes were not stored. Handing over writes the buffer out and empties it; settling
 * does that and raises any failure. Output too large for the buffer is written directly, once the
 * earlier bytes have gone.
 */
#include "textfile/output_gather.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "textfile/system_failures.h"

namespace typestik {
namespace {

// The call that holds byte `offset` of the buffer; there always is one below `used`.
const PendingCall& CallHolding(const PendingOutput& pending, std::uint32_t offset) noexcept {
  const PendingCall* first = pending.calls;
  const PendingCall* last = first + pending.callCount;
  // Ends are exclusive: with calls ending at 10, 25 and 40, offset 10 belongs to the second call.
  return *std::upper_bound(first, last, offset,
                           [](std::uint32_t at, const PendingCall& call) { return at < call.end; });
}

// `call` must be an element of `pending.calls`, not a copy, since its address finds the call
// before it.
std::uint32_t StartOf(const PendingOutput& pending, const PendingCall& call) noexcept {
  return &call == pending.calls ? 0 : (&call - 1)->end;
}

[[noreturn]] void RaiseOutputFailure(const OutputFailure& failure) {
  RaiseErrorOf(failure.number, failure.location, failure.trapTarget);
}

}  // namespace

PendingOutput* MakePendingOutput(const FastLayerSizes& sizes) noexcept {
  auto* pending = new (std::nothrow) PendingOutput;
  if (pending == nullptr) return nullptr;
  pending->capacity = std::max<std::uint32_t>(sizes.gatheredBytes, 1);
  pending->callCapacity = std::max<std::uint32_t>(sizes.gatheredCalls, 1);
  pending->bytes = new (std::nothrow) std::uint8_t[pending->capacity];
  pending->calls = new (std::nothrow) PendingCall[pending->callCapacity];
  // Both pointers are assigned by now, so freeing copes with either one being null.
  if (pending->bytes == nullptr || pending->calls == nullptr) {
    FreePendingOutput(pending);
    return nullptr;
  }
  return pending;
}

void FreePendingOutput(PendingOutput* pending) noexcept {
  if (pending == nullptr) return;
  delete[] pending->bytes;
  delete[] pending->calls;
  delete pending;
}

bool HandOverPendingOutput(FileEntry& entry, OutputFailure& failure) noexcept {
  PendingOutput& pending = *entry.pending;
  std::uint32_t stored = 0;
  bool failed = false;
  // `stored` is always the first byte of a call when a write is made.
  while (stored < pending.used) {
    const OsResult result = WriteBytes(entry.handle, pending.bytes + stored, pending.used - stored);
    // A write that succeeds with no bytes counts as a failure; repeating it might never end.
    if (result.ok() && result.value > 0) {
      stored += static_cast<std::uint32_t>(result.value);
      if (stored == pending.used) break;
      const PendingCall& call = CallHolding(pending, stored);
      // With ends 10, 25 and 40, a write that stops at 25 goes on with the third call, but one
      // that stops at 30 has split that call and reports a full disk at its location.
      if (stored == StartOf(pending, call)) continue;  // that call's own write comes next
      failure = {ErrorNumber::DiskFull, call.location, call.trapTarget};
      failed = true;
      break;
    }
    const PendingCall& call = CallHolding(pending, stored);
    failure = {result.ok() ? ErrorNumber::DiskFull
                           : SystemFailureError(result.failure, FailedCall::Write),
               call.location, call.trapTarget};
    failed = true;
    break;
  }
  // The buffer is emptied even after a failure, so the unstored bytes are dropped and not written
  // again by a later hand-over.
  pending.used = 0;
  pending.callCount = 0;
  if (failed) entry.writeFailed = true;
  return !failed;
}

void SettleEntryOutput(FileEntry& entry) {
  OutputFailure failure;
  if (entry.pending->used != 0 && !HandOverPendingOutput(entry, failure)) {
    RaiseOutputFailure(failure);
  }
}

void GatherOutputAfterHandOver(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count) {
  SettleEntryOutput(entry);
  // A count equal to the capacity still fits, the buffer being empty here.
  if (count > entry.pending->capacity) {
    WriteAtOnce(entry, bytes, count);
    return;
  }
  GatherOutput(entry, bytes, count);
}

void WriteAtOnce(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count) {
  const OsResult result = WriteBytes(entry.handle, bytes, count);
  if (!result.ok()) {
    entry.writeFailed = true;
    RaiseSystemFailure(result.failure, FailedCall::Write);
  }
  // A short write is not continued here, and its error depends on whether the entry is a disk
  // file.
  if (static_cast<std::uint64_t>(result.value) < count) {
    entry.writeFailed = true;
    RaiseError(entry.kind == FileKind::DiskFile ? ErrorNumber::DiskFull
                                                : ErrorNumber::DeviceIoError);
  }
}

}  // namespace typestik
