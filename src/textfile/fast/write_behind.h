// The writer thread of an Output file in the threaded fast layer (output_gather.h).
//
// It takes full batches of gathered output in the order handed over and makes their writes with
// WriteGatheredTogether, half as many batches as it holds at a time (fewer only when it is waited
// for), as WriteGathered of one batch after the other would. At the first batch that fails it
// stops: the failure is kept for the thread that gathers, and the batches after it are dropped
// unwritten. It calls nothing but WriteBytes and WriteSpans, and never raises.
#pragma once

#include <cstdint>

#include "textfile/fast/output_gather.h"

namespace typestik {

// `batches` spare buffers of `capacity` bytes and `callCapacity` calls, the most that the writer
// holds at a time. None when there is no memory for them.
WriteBehind* MakeWriteBehind(OsHandle handle, std::uint32_t capacity, std::uint32_t callCapacity,
                             std::uint32_t batches) noexcept;

// Ends the thread, dropping what it has not written, and frees the spare buffers.
void FreeWriteBehind(WriteBehind* writer) noexcept;

// Starts the thread unless it runs. False where it cannot be started; it is not tried again.
bool WriterReady(WriteBehind& writer) noexcept;

// Hands the batch to the writer, waiting while it holds as many as it may, and puts empty spare
// buffers in its place. False, with the failure, when a batch handed over earlier has failed; the
// batch is then left as it was, and the failure is not given again.
bool PassToWriter(WriteBehind& writer, GatheredBatch& batch, OutputFailure& failure) noexcept;

// Waits until every batch handed over has been written or dropped. False, with the failure, when
// one has failed; it is not given again.
bool AwaitWriter(WriteBehind& writer, OutputFailure& failure) noexcept;

}  // namespace typestik
