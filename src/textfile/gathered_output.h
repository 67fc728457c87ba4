// The output of a file entry that the fast layer gathers (fast/output_gather.h): each call kept
// with the location and the trap target running when it was made, and a failed call raised as the
// error of that call.
//
// The bytes reach the system when the buffer is full, when the program is about to show anything
// or to end (SettlePendingOutput, which the core runs before every raised error and the console
// before every screen operation and key wait), and when the file is closed. A write that fails is
// the error of the call plain writes would have failed in: 61 where its write would have been
// short, otherwise the system's failure through SystemFailureTable; it is raised with that call's
// location and trap target. Nothing observable has happened since the call (only reads served from
// buffers and text operations), so deciding now is the same as having decided then. In the
// threaded layer a failure of the writer thread is raised at the next handing over: of the next
// full buffer, or the one that waits for the writer; between the failed call and that moment
// nothing observable has run either.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/error_trap.h"
#include "textfile/fast/output_gather.h"
#include "textfile/file_entry.h"

namespace typestik {

// The gathered calls keep the trap target as the fast layer's plain number.
static_assert(std::is_same_v<TrapLabel, decltype(PendingCall::trapTarget)>);

// The error of a failed call.
ErrorNumber ErrorOfOutputFailure(const OutputFailure& failure) noexcept;

// Hands every gathered byte of the entry to the system, after waiting for the writer to finish
// what it was given. False, with the failure, when a write failed; the entry then holds nothing
// gathered any more, and is marked as failed.
bool HandOverEntryOutput(FileEntry& entry, OutputFailure& failure) noexcept;

// Hands over, raising a failure as the error of the call it belongs to.
void SettleEntryOutput(FileEntry& entry);

// GatherOutput when the buffer or the list of calls is full: hands over first, to the writer
// thread where it takes buffers (WriterTakesBuffers). A call larger than the whole buffer is then
// written at once, as a plain write, after everything before it. Otherwise the call's first bytes
// fill the buffer before it is handed over, where the list of calls has room, and its rest starts
// the next one.
void GatherOutputAfterHandOver(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count);

// Appends the bytes of one call on an entry whose output is gathered.
inline void GatherOutput(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count) {
  if (!GatherCallBytes(*entry.pending, bytes, count, currentLocation, errorTrap.trapTarget))
      [[unlikely]] {
    GatherOutputAfterHandOver(entry, bytes, count);
  }
}

// The plain write of one call: one write call, a failure raised through SystemFailureTable, and
// fewer bytes stored than given raised as 61 (57 for a SystemDevice).
void WriteAtOnce(FileEntry& entry, const std::uint8_t* bytes, std::uint32_t count);

}  // namespace typestik
