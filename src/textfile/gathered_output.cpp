/*
 * Moves the gathered bytes of a file entry to the system and turns a failed write into a raised
 * error. When a call finds no room, GatherOutputAfterHandOver empties the buffer or passes it to
 * the writer, then gathers the call; one larger than the buffer goes through WriteAtOnce. A failed
 * write sets writeFailed on the entry before the error is raised.
 */
#include "textfile/gathered_output.h"

#include "core/termination.h"
#include "textfile/system_failures.h"

namespace typestik {
namespace {

[[noreturn]] void RaiseOutputFailure(const OutputFailure& failure) {
  // A write that waited for room in a stream, and was ended by a stop, is no failure.
  if (MeaningOf(failure.systemFailure) == FailureMeaning::StoppedWaiting) EndProgramForStop();
  RaiseErrorOf(ErrorOfOutputFailure(failure), failure.location, failure.trapTarget,
               failure.systemFailure);
}

}  // namespace

ErrorNumber ErrorOfOutputFailure(const OutputFailure& failure) noexcept {
  return failure.refused ? SystemFailureError(failure.systemFailure, FailedCall::Write)
                         : ErrorNumber::DiskFull;
}

bool HandOverEntryOutput(FileEntry& entry, OutputFailure& failure) noexcept {
  const bool written = HandOverPendingOutput(*entry.pending, entry.handle, failure);
  if (!written) entry.writeFailed = true;
  return written;
}

void SettleEntryOutput(FileEntry& entry) {
  OutputFailure failure;
  // An empty buffer alone does not end the work: bytes handed over earlier may still fail.
  if ((entry.pending->used != 0 || entry.pending->handedOver) &&
      !HandOverEntryOutput(entry, failure)) {
    RaiseOutputFailure(failure);
  }
}

void GatherOutputAfterHandOver(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count) {
  PendingOutput& pending = *entry.pending;
  if (count > pending.capacity) {
    SettleEntryOutput(entry);
    WriteAtOnce(entry, bytes, count);
    return;
  }
  // The call's first bytes fill the buffer, its rest starts the next one.
  const std::uint32_t head =
      GatherCallHead(pending, bytes, count, currentLocation, errorTrap.trapTarget);
  if (WriterTakesBuffers(pending)) {
    OutputFailure failure;
    if (!PassOnToWriter(pending, failure)) {
      // This path does not go through HandOverEntryOutput, so it marks the entry itself.
      entry.writeFailed = true;
      RaiseOutputFailure(failure);
    }
  } else {
    SettleEntryOutput(entry);
  }
  // With a head of 4 from a 10-byte call, the remaining 6 bytes are gathered next; with 0, the
  // whole call is.
  if (head != 0) {
    GatherCallRest(pending, bytes + head, count - head, currentLocation, errorTrap.trapTarget);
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
  // A short write counts as ok, so it needs its own test: 300 of 512 bytes stored raises DiskFull
  // for a disk file.
  if (static_cast<std::uint64_t>(result.value) < count) {
    entry.writeFailed = true;
    RaiseSystemError(entry.kind == FileKind::DiskFile ? ErrorNumber::DiskFull
                                                      : ErrorNumber::DeviceIoError,
                     result.cutShortBy);
  }
}

}  // namespace typestik
