// The state of a line run and of a gather run, and their steps for each line (the bulk lane of
// bulk_lane.h is the two together). A line run gives exactly the lines that ReadLine takes from
// an Input file's buffer without loading or searching further: the whole line and the byte after
// its CR in the buffer, before any 26, and no longer than the longest text. A gather run takes
// exactly the calls that WriteText and WriteLineEnd would gather into an Output file's gathering
// buffer without handing anything over. Each keeps what it needs of the file in the run itself,
// so a loop over the lines can hold it in registers; runs are started on a file's entry and ended
// into it by entry_runs.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error_trap.h"
#include "core/text_value.h"
#include "textfile/fast/gather_layout.h"
#include "textfile/line_io.h"

namespace typestik {

struct FileEntry;  // file_entry.h

struct LineRun {
  FileEntry* entry = nullptr;  // none when the file gives no line this way
  const std::uint8_t* buffer = nullptr;
  std::uint32_t readIndex = 0;
  std::uint32_t fillCount = 0;
  std::uint32_t dataEnd = 0;
  const std::uint32_t* nextLineEnd = nullptr;
  const std::uint32_t* lineEndsEnd = nullptr;
  bool allLineEndsListed = false;
};

// The first CR of the data from readIndex on, or none: from the list of the load where it has
// one. The CRs of lines that ReadLine took meanwhile by its own search are passed.
inline const std::uint8_t* NextCarriageReturn(LineRun& run) noexcept {
  const std::uint32_t* listed = run.nextLineEnd;
  while (listed != run.lineEndsEnd && *listed < run.readIndex) ++listed;
  run.nextLineEnd = listed;
  if (listed != run.lineEndsEnd) return run.buffer + *listed;
  if (run.allLineEndsListed) return nullptr;
  return static_cast<const std::uint8_t*>(
      std::memchr(run.buffer + run.readIndex, carriageReturn, run.dataEnd - run.readIndex));
}

// The next line, without its line end, read where it lies in the buffer; bytes null when ReadLine
// would have to load or look further for it. Takes nothing.
inline TextPart PeekLine(LineRun& run) noexcept {
  if (run.entry == nullptr) return {};
  const std::uint8_t* cr = NextCarriageReturn(run);
  if (cr == nullptr) return {};
  const std::uint8_t* from = run.buffer + run.readIndex;
  const auto span = static_cast<std::uint32_t>(cr - from);
  if (run.readIndex + span + 1 >= run.fillCount ||
      span > static_cast<std::uint32_t>(maxTextLength)) {
    return {};
  }
  return {from, static_cast<int>(span)};
}

// Takes the line PeekLine gave, with its line end, as ReadLine takes it. Its bytes stay where
// they are until the run ends.
inline void TakeLine(LineRun& run, const TextPart& line) noexcept {
  const std::uint32_t next = run.readIndex + static_cast<std::uint32_t>(line.length) + 1;
  run.readIndex = next + (run.buffer[next] == lineFeed ? 1 : 0);
  if (run.nextLineEnd != run.lineEndsEnd) ++run.nextLineEnd;  // its CR, when it came from there
}

// The bytes of a gather run are put together in the file's stage, from the start of the cache line
// of the buffer that the run started in, and each cache line of the buffer is stored whole, past
// the caches, as soon as it is complete: the writer thread reads the buffer next, and cache lines
// it would otherwise have to fetch from this thread's cache it then reads from memory, as the
// system's own copies do. When the stage is nearly full, the cache line being put together moves
// to its front. What is left staged at the end, less than a cache line, is stored as usual.
struct GatherRun {
  FileEntry* entry = nullptr;  // none when the file's output is not gathered
  std::uint8_t* stage = nullptr;
  std::uint8_t* stageFull = nullptr;  // from here on, too little of the stage is left for a room
  std::uint8_t* next = nullptr;       // where the next call's bytes go in the stage
  std::uint8_t* unstored = nullptr;   // the first staged byte not stored yet: a cache line's start
  std::uint8_t* storeAt = nullptr;    // where that byte goes in the buffer
  // The address in the stage that stands for the buffer's first byte, and for its end.
  std::uintptr_t origin = 0;
  std::uintptr_t limit = 0;
  PendingCall* nextCall = nullptr;
  PendingCall* callsEnd = nullptr;
  TrapLabel trapTarget = noTrapTarget;  // set when the run started, and all through it
};

// One cache line, from and to a cache line's start, stored past the caches where the processor
// can.
inline void StoreCacheLinePastCaches(std::uint8_t* to, const std::uint8_t* from) noexcept {
#if defined(__SSE2__)
  auto* into = reinterpret_cast<__m128i*>(to);
  const auto* out = reinterpret_cast<const __m128i*>(from);
  _mm_stream_si128(into, _mm_load_si128(out));
  _mm_stream_si128(into + 1, _mm_load_si128(out + 1));
  _mm_stream_si128(into + 2, _mm_load_si128(out + 2));
  _mm_stream_si128(into + 3, _mm_load_si128(out + 3));
#else
  std::memcpy(to, from, cacheLineBytes);
#endif
}

// Cache lines stored past the caches are ordered before every store after this.
inline void OrderCacheLinesStored() noexcept {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// The offset in the buffer that the next call's bytes go to.
inline std::uint32_t NextOffset(const GatherRun& run) noexcept {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(run.next) - run.origin);
}

inline void StoreCompleteCacheLines(GatherRun& run) noexcept {
  while (run.next - run.unstored >= static_cast<std::ptrdiff_t>(cacheLineBytes)) {
    StoreCacheLinePastCaches(run.storeAt, run.unstored);
    run.storeAt += cacheLineBytes;
    run.unstored += cacheLineBytes;
  }
}

// Where the next `count` bytes go when `calls` write calls of `count` bytes in all are gathered
// without handing anything over; null when the buffer or its list of calls would fill first, or
// when they are more bytes than a run stages at once. The calls that follow put their bytes one
// after the other from there.
inline std::uint8_t* GatherRoom(GatherRun& run, std::uint32_t count, std::uint32_t calls) noexcept {
  if (run.entry == nullptr || count > mostBytesStagedAtOnce ||
      count > run.limit - reinterpret_cast<std::uintptr_t>(run.next) ||
      calls > static_cast<std::size_t>(run.callsEnd - run.nextCall)) {
    return nullptr;
  }
  StoreCompleteCacheLines(run);
  if (run.next > run.stageFull) [[unlikely]] {
    const std::ptrdiff_t shift = run.unstored - run.stage;
    std::memcpy(run.stage, run.unstored, static_cast<std::size_t>(run.next - run.unstored));
    run.next -= shift;
    run.unstored = run.stage;
    run.origin -= static_cast<std::uintptr_t>(shift);
    run.limit -= static_cast<std::uintptr_t>(shift);
  }
  return run.next;
}

// The write call of the `count` bytes the caller has put at the room, kept as WriteText keeps it
// when `location` is running. A call of nothing is no call.
inline void GatherCall(GatherRun& run, std::uint32_t count, std::uint32_t location) noexcept {
  if (count == 0) return;
  run.next += count;
  *run.nextCall++ = {NextOffset(run), location, run.trapTarget};
}

// WriteLineEnd's call, at the room.
inline void GatherLineEnd(GatherRun& run, std::uint32_t location) noexcept {
  run.next[0] = carriageReturn;
  run.next[1] = lineFeed;
  GatherCall(run, 2, location);
}

}  // namespace typestik
