#include "textfile/fast/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "textfile/fast/line_end_marks.h"

namespace typestik {

struct AheadBuffer {
  std::uint8_t* bytes = nullptr;
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
  std::uint32_t dataEnd = 0;
  OsFailure failure = 0;
  std::uint64_t* lineEnds = nullptr;  // `bitWords` words
};

struct ReadAhead {
  // Fixed once made.
  OsHandle handle = noHandle;
  std::uint32_t loadSize = 0;
  std::uint32_t bufferCount = 0;
  AheadBuffer* buffers = nullptr;
  std::uint32_t bitWords = 0;  // a bit for each byte of a load

  // The loader's own: whether the reader runs, whether it may be started, the bytes still to be
  // loaded on the loader's thread before it is, and whether it is due: the last load made on the
  // loader's thread came back full, with none of those bytes left.
  std::thread reader;
  bool readerRunning = false;
  bool readerFailed = false;
  std::uint64_t bytesBeforeReader = 0;
  bool readerDue = false;

  std::mutex lock;
  std::condition_variable readerWake;  // room in the ring, loads to make, or the end
  std::condition_variable loaderWake;  // a load has arrived
  // Under the lock. The filled buffers are `first` and the `filled - 1` after it, in the order of
  // their offsets; the loader holds `first` while `held`.
  std::uint32_t first = 0;
  std::uint32_t filled = 0;
  bool held = false;
  bool reading = false;  // the reader has loads to make, the next at `next`
  // Waking a thread costs a system call: the reader waits for room for half the ring at a time,
  // and is woken only then; the loader is woken only when it waits.
  bool readerWaiting = false;
  bool loaderWaiting = false;
  std::uint64_t next = 0;
  std::uint64_t round = 0;  // counts the restarts: a load of an earlier round is dropped
  bool quit = false;
};

namespace {

// Finds the first 26 in the buffer's `count` bytes and marks the CRs before it. Past the 26 only
// its own bit is set, so that a search of the bits stops there.
void Survey(const ReadAhead& ahead, AheadBuffer& buffer) noexcept {
  const std::uint32_t end = MarkLineEnds(buffer.bytes, buffer.count, buffer.lineEnds);
  buffer.dataEnd = end;
  std::fill(buffer.lineEnds + (end + 63) / 64, buffer.lineEnds + ahead.bitWords, 0);
  buffer.lineEnds[end / 64] |= std::uint64_t{1} << (end % 64);
}

AheadLoad LoadOf(const AheadBuffer& buffer) noexcept {
  return {buffer.bytes, buffer.count, buffer.dataEnd, buffer.failure, buffer.lineEnds};
}

void ReaderLoop(ReadAhead& ahead) noexcept {
  KeepSignalsOffThisThread();
  std::unique_lock<std::mutex> hold(ahead.lock);
  for (;;) {
    if (!ahead.quit && !(ahead.reading && ahead.filled < ahead.bufferCount)) {
      ahead.readerWaiting = true;
      ahead.readerWake.wait(hold, [&ahead] {
        return ahead.quit || (ahead.reading && ahead.filled <= ahead.bufferCount / 2);
      });
      ahead.readerWaiting = false;
    }
    if (ahead.quit) return;
    // Never the buffer the loader holds: that one is `first`, and counted in `filled`.
    AheadBuffer& buffer = ahead.buffers[(ahead.first + ahead.filled) % ahead.bufferCount];
    const std::uint64_t offset = ahead.next;
    const std::uint64_t round = ahead.round;
    hold.unlock();
    const OsResult got = ReadBytesAt(ahead.handle, buffer.bytes, ahead.loadSize, offset);
    // The loader looks at a buffer only once it is counted in `filled`, under the lock.
    buffer.count = got.ok() ? static_cast<std::uint32_t>(got.value) : 0;
    Survey(ahead, buffer);
    hold.lock();
    if (round != ahead.round) continue;  // the loader has asked for another offset meanwhile
    buffer.offset = offset;
    buffer.failure = got.failure;
    ++ahead.filled;
    if (!got.ok() || got.value == 0) {
      ahead.reading = false;
    } else {
      ahead.next = offset + static_cast<std::uint64_t>(got.value);
    }
    if (ahead.loaderWaiting) ahead.loaderWake.notify_one();
  }
}

// A load on the loader's thread, into the first buffer.
AheadLoad LoadHere(ReadAhead& ahead, std::uint64_t offset) noexcept {
  AheadBuffer& buffer = ahead.buffers[0];
  const OsResult got = ReadBytesAt(ahead.handle, buffer.bytes, ahead.loadSize, offset);
  buffer.count = got.ok() ? static_cast<std::uint32_t>(got.value) : 0;
  buffer.failure = got.failure;
  Survey(ahead, buffer);
  ahead.bytesBeforeReader -= std::min<std::uint64_t>(ahead.bytesBeforeReader, buffer.count);
  ahead.readerDue = buffer.count == ahead.loadSize && ahead.bytesBeforeReader == 0;
  return LoadOf(buffer);
}

// Gives the buffers from `from` up to `to` their bytes and bits; false when there is no memory for
// them.
bool MakeBuffers(ReadAhead& ahead, std::uint32_t from, std::uint32_t to) noexcept {
  for (std::uint32_t i = from; i < to; ++i) {
    AheadBuffer& buffer = ahead.buffers[i];
    buffer.bytes = new (std::nothrow) std::uint8_t[ahead.loadSize];
    buffer.lineEnds = new (std::nothrow) std::uint64_t[ahead.bitWords];
    if (buffer.bytes == nullptr || buffer.lineEnds == nullptr) return false;
  }
  return true;
}

// The loader holds the first buffer, with the load made on its thread. The others are made now:
// a file read without the reader needs only the first. Without memory for them, or for the
// thread, every load is made on the loader's thread from then on.
bool StartReader(ReadAhead& ahead) noexcept {
  if (ahead.readerFailed) return false;
  if (!MakeBuffers(ahead, 1, ahead.bufferCount)) {
    ahead.readerFailed = true;
    return false;
  }
  ahead.first = 0;
  ahead.filled = 1;
  ahead.held = true;
  try {
    ahead.reader = std::thread(ReaderLoop, std::ref(ahead));
  } catch (...) {
    ahead.readerFailed = true;
    return false;
  }
  ahead.readerRunning = true;
  return true;
}

}  // namespace

ReadAhead* MakeReadAhead(OsHandle handle, std::uint32_t loadSize, std::uint32_t loads, bool thread,
                         std::uint64_t bytesBeforeReader) noexcept {
  auto* ahead = new (std::nothrow) ReadAhead;
  if (ahead == nullptr) return nullptr;
  ahead->handle = handle;
  ahead->readerFailed = !thread;
  ahead->bytesBeforeReader = bytesBeforeReader;
  ahead->bitWords = loadSize / 64 + 1;
  ahead->loadSize = loadSize;
  ahead->bufferCount = std::max<std::uint32_t>(loads, 2);
  ahead->buffers = new (std::nothrow) AheadBuffer[ahead->bufferCount];
  // The first buffer only: the others are made when the reader starts.
  if (ahead->buffers == nullptr || !MakeBuffers(*ahead, 0, 1)) {
    FreeReadAhead(ahead);
    return nullptr;
  }
  return ahead;
}

void FreeReadAhead(ReadAhead* ahead) noexcept {
  if (ahead == nullptr) return;
  if (ahead->readerRunning) {
    {
      const std::lock_guard<std::mutex> hold(ahead->lock);
      ahead->quit = true;
    }
    ahead->readerWake.notify_one();
    ahead->reader.join();
  }
  if (ahead->buffers != nullptr) {
    for (std::uint32_t i = 0; i < ahead->bufferCount; ++i) {
      delete[] ahead->buffers[i].bytes;
      delete[] ahead->buffers[i].lineEnds;
    }
  }
  delete[] ahead->buffers;
  delete ahead;
}

AheadLoad TakeLoad(ReadAhead& ahead, std::uint64_t offset) noexcept {
  // Loads are made here until the reader is due: the first, the opening's, is always made
  // here, a small file is read here to its end, and after a short load the next is most likely
  // the end.
  if (!ahead.readerRunning && (!ahead.readerDue || !StartReader(ahead))) {
    return LoadHere(ahead, offset);
  }
  std::unique_lock<std::mutex> hold(ahead.lock);
  if (ahead.held) {
    ahead.held = false;
    ahead.first = (ahead.first + 1) % ahead.bufferCount;
    --ahead.filled;
  }
  const bool ready = ahead.filled > 0 && ahead.buffers[ahead.first].offset == offset;
  const bool coming = ahead.filled == 0 && ahead.reading && ahead.next == offset;
  if (!ready && !coming) {
    // After a failure, the end of the file or plain loads: reading ahead starts again here.
    ++ahead.round;
    ahead.filled = 0;
    ahead.reading = true;
    ahead.next = offset;
  }
  if (ahead.readerWaiting && ahead.reading && ahead.filled <= ahead.bufferCount / 2) {
    ahead.readerWake.notify_one();
  }
  if (ahead.filled == 0) {
    ahead.loaderWaiting = true;
    ahead.loaderWake.wait(hold, [&ahead] { return ahead.filled > 0; });
    ahead.loaderWaiting = false;
  }
  ahead.held = true;
  return LoadOf(ahead.buffers[ahead.first]);
}

}  // namespace typestik
