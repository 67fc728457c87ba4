#include "textfile/fast/write_behind.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "textfile/catalog_bytes.h"
#include "host_files.h"

namespace typestik {

struct WriteBehind {
  static constexpr std::uint32_t mostBatches = 8;
  static_assert(mostBatches / 2 <= mostBatchesWrittenAtOnce);

  // Fixed once made. The writer writes the batches in groups of `groupSize`, each group in one
  // write, and a smaller group only when it is waited for: the writes are then the same from run
  // to run, whatever the timing of the two threads.
  OsHandle handle = noHandle;
  std::uint32_t batchLimit = 0;
  std::uint32_t groupSize = 0;
  // A buffer's worth of CR LFs, where the host writes several spans in one call: the line ends of
  // long runs of empty records are written from here. The gatherer stores them past the caches,
  // and the system's copy of them out of memory cost a third more than out of this block, which
  // stays in the writer's cache (2 GB of them: 0.40 s against 0.30 s). None on other hosts.
  std::uint8_t* lineEnds = nullptr;
  bool lineEndsMade = false;  // the writer's own: filled at the first stretch it takes from there
  std::uint32_t capacity = 0;

  // The gathering thread's own.
  std::thread thread;
  bool running = false;
  bool startFailed = false;

  std::mutex lock;
  std::condition_variable writerWake;    // a batch to write, or the end
  std::condition_variable gathererWake;  // a batch written or dropped
  // Under the lock. The batches to write are `queue[first]` and the `queued - 1` after it; the
  // writer keeps those it writes in the queue until it is done with them.
  GatheredBatch queue[mostBatches];
  std::uint32_t first = 0;
  std::uint32_t queued = 0;
  GatheredBatch spares[mostBatches];  // empty buffers, handed out in place of full ones
  std::uint32_t spareCount = 0;
  bool failed = false;
  OutputFailure failure;
  bool quit = false;
  bool awaited = false;  // the gatherer waits for every batch to be written
  // Waking a thread costs a system call: an idle writer is woken once a group is there (or when it
  // is waited for), and the gatherer only when it waits.
  bool writerIdle = false;
  bool gathererWaiting = false;
};

namespace {

// The lock is held.
void Recycle(WriteBehind& writer, const GatheredBatch& batch) noexcept {
  writer.spares[writer.spareCount++] = {batch.bytes, batch.calls, 0, 0, {}};
}

// The lock is held.
void DropFirst(WriteBehind& writer) noexcept {
  Recycle(writer, writer.queue[writer.first]);
  writer.first = (writer.first + 1) % WriteBehind::mostBatches;
  --writer.queued;
}

// The batch as it is to be written: its stretch of line ends is taken from the writer's block only
// when it is at least a quarter of the buffer, which is worth the two spans more it takes.
GatheredBatch ToWrite(WriteBehind& writer, GatheredBatch batch) noexcept {
  const LineEndStretch stretch = batch.lineEnds;
  if (writer.lineEnds == nullptr || (stretch.to - stretch.from) * 4 < writer.capacity) {
    batch.lineEnds = {};
  } else if (!writer.lineEndsMade) {
    for (std::uint32_t i = 0; i < writer.capacity; ++i) {
      writer.lineEnds[i] = i % 2 == 0 ? carriageReturn : lineFeed;
    }
    writer.lineEndsMade = true;
  }
  return batch;
}

void WriterLoop(WriteBehind& writer) noexcept {
  KeepSignalsOffThisThread();
  std::unique_lock<std::mutex> hold(writer.lock);
  for (;;) {
    writer.writerIdle = true;
    writer.writerWake.wait(hold, [&writer] {
      return writer.quit || writer.queued >= writer.groupSize ||
             (writer.awaited && writer.queued > 0);
    });
    writer.writerIdle = false;
    if (writer.quit) {
      while (writer.queued > 0) DropFirst(writer);
      return;
    }
    // A group in one write: a few large writes cost the system less than many.
    GatheredBatch batches[WriteBehind::mostBatches];
    // Never more than `batches` holds: the bound said here lets the compiler see that too.
    const std::uint32_t taken =
        std::min({writer.queued, writer.groupSize, WriteBehind::mostBatches});
    for (std::uint32_t i = 0; i < taken; ++i) {
      batches[i] = writer.queue[(writer.first + i) % WriteBehind::mostBatches];
    }
    hold.unlock();
    for (std::uint32_t i = 0; i < taken; ++i) batches[i] = ToWrite(writer, batches[i]);
    OutputFailure failure;
    const bool written = WriteGatheredTogether(writer.handle, batches, static_cast<int>(taken),
                                               writer.lineEnds, failure);
    hold.lock();
    for (std::uint32_t i = 0; i < taken; ++i) DropFirst(writer);
    if (!written) {
      writer.failed = true;
      writer.failure = failure;
      while (writer.queued > 0) DropFirst(writer);  // plain writes would never have made them
    }
    if (writer.gathererWaiting) writer.gathererWake.notify_one();
  }
}

// The lock is held.
void WakeWriter(WriteBehind& writer, std::uint32_t enough) noexcept {
  if (writer.writerIdle && writer.queued >= enough) writer.writerWake.notify_one();
}

// The lock is held.
bool TakeFailure(WriteBehind& writer, OutputFailure& failure) noexcept {
  if (!writer.failed) return false;
  writer.failed = false;
  failure = writer.failure;
  return true;
}

}  // namespace

WriteBehind* MakeWriteBehind(OsHandle handle, std::uint32_t capacity, std::uint32_t callCapacity,
                             std::uint32_t batches) noexcept {
  auto* writer = new (std::nothrow) WriteBehind;
  if (writer == nullptr) return nullptr;
  writer->handle = handle;
  writer->batchLimit = std::clamp<std::uint32_t>(batches, 1, WriteBehind::mostBatches);
  writer->groupSize = std::max<std::uint32_t>(writer->batchLimit / 2, 1);
  writer->capacity = capacity;
  // Without memory for it every byte is written from its buffer, which only the clock tells.
  if constexpr (host_files::writesSpansTogether) writer->lineEnds = NewGatherBytes(capacity);
  for (std::uint32_t i = 0; i < writer->batchLimit; ++i) {
    GatheredBatch spare;
    spare.bytes = NewGatherBytes(capacity);
    spare.calls = new (std::nothrow) PendingCall[callCapacity];
    writer->spares[writer->spareCount++] = spare;
    if (spare.bytes == nullptr || spare.calls == nullptr) {
      FreeWriteBehind(writer);
      return nullptr;
    }
  }
  return writer;
}

void FreeWriteBehind(WriteBehind* writer) noexcept {
  if (writer == nullptr) return;
  if (writer->running) {
    {
      const std::lock_guard<std::mutex> hold(writer->lock);
      writer->quit = true;
    }
    writer->writerWake.notify_one();
    writer->thread.join();
  }
  for (std::uint32_t i = 0; i < writer->spareCount; ++i) {
    DeleteGatherBytes(writer->spares[i].bytes);
    delete[] writer->spares[i].calls;
  }
  DeleteGatherBytes(writer->lineEnds);
  delete writer;
}

bool WriterReady(WriteBehind& writer) noexcept {
  if (writer.running) return true;
  if (writer.startFailed) return false;
  try {
    writer.thread = std::thread(WriterLoop, std::ref(writer));
  } catch (...) {
    writer.startFailed = true;
    return false;
  }
  writer.running = true;
  return true;
}

bool PassToWriter(WriteBehind& writer, GatheredBatch& batch, OutputFailure& failure) noexcept {
  std::unique_lock<std::mutex> hold(writer.lock);
  writer.gathererWaiting = true;
  writer.gathererWake.wait(
      hold, [&writer] { return writer.failed || writer.queued < writer.batchLimit; });
  writer.gathererWaiting = false;
  if (TakeFailure(writer, failure)) return false;
  // Every buffer is either the gatherer's, queued or spare: with fewer than the limit queued, a
  // spare is there.
  writer.queue[(writer.first + writer.queued) % WriteBehind::mostBatches] = batch;
  ++writer.queued;
  batch = writer.spares[--writer.spareCount];
  WakeWriter(writer, writer.groupSize);
  return true;
}

bool AwaitWriter(WriteBehind& writer, OutputFailure& failure) noexcept {
  std::unique_lock<std::mutex> hold(writer.lock);
  writer.awaited = true;
  WakeWriter(writer, 1);
  writer.gathererWaiting = true;
  writer.gathererWake.wait(hold, [&writer] { return writer.queued == 0; });
  writer.gathererWaiting = false;
  writer.awaited = false;
  return !TakeFailure(writer, failure);
}

}  // namespace typestik
