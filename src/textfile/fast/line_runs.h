// The state of a line run and of a gather run, and their steps for each line (the bulk lane of
// bulk_lane.h is the two together). A line run gives exactly the lines that ReadLine takes from
// an Input file's buffer without loading or searching further: the whole line and the byte after
// its CR in the buffer, before any 26, and no longer than the longest line the file gives. A
// gather run takes exactly the calls that WriteText and WriteLineEnd would gather into an Output
// file's gathering buffer without handing anything over. Each keeps what it needs of the file in
// the run itself, so a loop over the lines can hold it in registers; the file layer starts runs
// on a file's entry and ends them into it (textfile/entry_runs.h).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textfile/fast/gather_layout.h"
#include "textfile/catalog_bytes.h"
#include "host_files.h"

namespace typestik {

// A line's bytes where they lie in the buffer, without its line end; bytes null for none.
struct LineBytes {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
};

// The buffer of a load and where the file stands in it, as the file layer keeps them.
struct LineRun {
  const std::uint8_t* buffer = nullptr;  // none when the file gives no line this way
  std::uint32_t readIndex = 0;
  std::uint32_t fillCount = 0;
  std::uint32_t dataEnd = 0;
  const std::uint64_t* lineEndBits = nullptr;  // the load's CRs, where the reader marked them
  std::uint32_t longestLine = 0;  // the bytes of the longest line taken this way
};

// The first byte from `from` on whose bit is set in a load's bits: there is one at or before the
// data's end, whose bit is always set.
inline std::uint32_t NextMarkedByte(const std::uint64_t* bits, std::uint32_t from) noexcept {
  const std::uint64_t* word = bits + from / 64;
  std::uint64_t marked = *word >> (from % 64);
  std::uint32_t at = from;
  if (marked == 0) {
    do {
      marked = *++word;
    } while (marked == 0);
    at = static_cast<std::uint32_t>(word - bits) * 64;
  }
  return at + static_cast<std::uint32_t>(std::countr_zero(marked));
}

// The first CR of the data from readIndex on, or none: from the bits of the load where it has
// them, otherwise by a search.
inline const std::uint8_t* NextCarriageReturn(const LineRun& run) noexcept {
  const std::uint32_t from = run.readIndex;
  if (run.lineEndBits == nullptr) {
    return host_files::FindByte(run.buffer + from, carriageReturn, run.dataEnd - from);
  }
  // readIndex never passes dataEnd.
  const std::uint32_t at = NextMarkedByte(run.lineEndBits, from);
  return at == run.dataEnd ? nullptr : run.buffer + at;
}

// The next line, without its line end, read where it lies in the buffer; bytes null when ReadLine
// would have to load or look further for it. Takes nothing.
inline LineBytes PeekLine(LineRun& run) noexcept {
  if (run.buffer == nullptr) return {};
  const std::uint8_t* cr = NextCarriageReturn(run);
  if (cr == nullptr) return {};
  const std::uint8_t* from = run.buffer + run.readIndex;
  const auto span = static_cast<std::uint32_t>(cr - from);
  if (run.readIndex + span + 1 >= run.fillCount || span > run.longestLine) return {};
  return {from, span};
}

// Takes the line PeekLine gave, with its line end, as ReadLine takes it. Its bytes stay where
// they are until the run ends.
inline void TakeLine(LineRun& run, const LineBytes& line) noexcept {
  const std::uint32_t next = run.readIndex + line.length + 1;
  run.readIndex = next + (run.buffer[next] == lineFeed ? 1 : 0);
}

// Lines in a row, each ended by CR LF and of a length in a given range, that ReadLine would take
// one after the other from the buffer: their bytes with their line ends, as they lie there.
struct ShortLines {
  const std::uint8_t* bytes = nullptr;  // null when there are none
  std::uint32_t count = 0;              // bytes, line ends included
  LineBytes last;                       // the last line, without its line end
  std::uint32_t afterEmpty = 0;         // bytes up to the end of the last empty line, 0 for none
};

#if defined(__SSE2__)
// A bit for each of the 64 bytes from `bytes` that is an LF.
inline std::uint64_t LineFeedBits(const std::uint8_t* bytes) noexcept {
  const __m128i lf = _mm_set1_epi8(static_cast<char>(lineFeed));
  const auto lane = [&lf](const std::uint8_t* from) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), lf))));
  };
  return lane(bytes) | lane(bytes + 16) << 16 | lane(bytes + 32) << 32 | lane(bytes + 48) << 48;
}

// Whether the bits hold `count` set bits in a row somewhere (count 1 to 64).
inline bool HasOnesInARow(std::uint64_t bits, std::uint32_t count) noexcept {
  if (count > 32) {
    // Such a row holds bits 31 and 32 whatever its place: the row through them says.
    const auto low = static_cast<std::uint32_t>(bits);
    const auto high = static_cast<std::uint32_t>(bits >> 32);
    return static_cast<std::uint32_t>(std::countl_one(low) + std::countr_one(high)) >= count;
  }
  // After each step a bit stands for the `have` bits from it on all being set.
  for (std::uint32_t have = 1; have < count && bits != 0;) {
    const std::uint32_t step = std::min(have, count - have);
    bits &= bits >> step;
    have += step;
  }
  return bits != 0;
}

// The short lines of PeekShortLines of at least one byte, 64 bytes of the buffer at a time: a word
// of CR bits, the LFs of the same bytes, and a few operations on the two tell whether every line
// ending in those bytes is one, however many there are. Takes the words from the one that `from`
// is in, as long as each lies whole before `limit` and the data's end, and every line ending in
// it is one; returns where the first line not taken starts, `lines` holding those taken.
inline std::uint32_t ShortLinesByWords(const LineRun& run, std::uint32_t from, std::uint32_t limit,
                                       std::uint32_t longest, ShortLines& lines) noexcept {
  // The LF of a CR in a word's last byte is the first of the next: it lies before `limit` too.
  const std::uint32_t end = std::min(limit - 1, run.dataEnd);
  for (std::uint32_t word = from / 64; word * 64 + 64 <= end; ++word) {
    const std::uint32_t first = word * 64;
    // The line being looked at starts in this word or before it.
    const std::uint32_t skipped = from > first ? from - first : 0;
    const std::uint64_t crs = run.lineEndBits[word] & (~std::uint64_t{0} << skipped);
    if (crs == 0) {
      // The line goes on into the next word.
      if (first + 64 - from > longest) break;
      continue;
    }
    const std::uint64_t lfs = LineFeedBits(run.buffer + first);
    const bool lastEndsWord = (crs >> 63) != 0;
    // Every CR has its LF right after it.
    if (((crs << 1) & ~lfs) != 0 || (lastEndsWord && run.buffer[first + 64] != lineFeed)) break;
    const auto firstCr = first + static_cast<std::uint32_t>(std::countr_zero(crs));
    const auto lastCr = first + 63 - static_cast<std::uint32_t>(std::countl_zero(crs));
    // The line ending at the first CR, of 1 to `longest` bytes; no empty line after a CR LF.
    if (firstCr == from || firstCr - from > longest || (crs & (crs << 2)) != 0) break;
    // The lines between the CRs of the word, no more than `longest` bytes each: no run of more
    // bytes that are neither a CR nor the LF after one.
    // (A CR LF takes two bytes, so the first CR of two here is at most at the word's 61st byte.)
    if (longest < 62 && lastCr > firstCr) {
      const std::uint64_t between = (~std::uint64_t{0} << (firstCr - first + 2)) &
                                    (~std::uint64_t{0} >> (63 - (lastCr - first)));
      if (HasOnesInARow(~(crs | crs << 1) & between, longest + 1)) break;
    }
    const std::uint64_t beforeLast = crs & ~(std::uint64_t{1} << (lastCr - first));
    const std::uint32_t lastStart =
        beforeLast == 0 ? from
                        : first + 63 - static_cast<std::uint32_t>(std::countl_zero(beforeLast)) + 2;
    lines.last = {run.buffer + lastStart, lastCr - lastStart};
    from = lastCr + 2;
  }
  return from;
}
#endif

// Such lines from readIndex on, of `shortest` to `longest` bytes, no more than `most` bytes of them
// with their line ends, found by the bits of the load; none where the load has no bits. Takes
// nothing.
inline ShortLines PeekShortLines(const LineRun& run, std::uint32_t shortest, std::uint32_t longest,
                                 std::uint32_t most) noexcept {
  ShortLines lines;
  if (run.lineEndBits == nullptr || run.readIndex >= run.dataEnd || most == 0) return lines;
  const std::uint32_t start = run.readIndex;
  // Each line's LF lies in the buffer, before the end of the bytes it may take.
  const std::uint32_t limit = std::min(run.fillCount, start + most);
  const std::uint32_t span = longest - shortest;
  std::uint32_t from = start;
#if defined(__SSE2__)
  if (shortest == 1) from = ShortLinesByWords(run, from, limit, longest, lines);
#endif
  std::uint32_t wordAt = from / 64;
  std::uint64_t bits = run.lineEndBits[wordAt] & (~std::uint64_t{0} << (from % 64));
  for (;;) {
    while (bits == 0) bits = run.lineEndBits[++wordAt];  // dataEnd's bit ends the search
    const std::uint32_t cr = wordAt * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
    const std::uint32_t length = cr - from;
    if (length - shortest > span || cr + 2 > limit || cr == run.dataEnd ||
        run.buffer[cr + 1] != lineFeed) {
      break;
    }
    lines.last = {run.buffer + from, length};
    from = cr + 2;
    if (length == 0) lines.afterEmpty = from - start;
    bits &= bits - 1;
  }
  if (from != start) {
    lines.bytes = run.buffer + start;
    lines.count = from - start;
  }
  return lines;
}

// The longest of the lines after the last empty one, or of all where there is none; bytes null
// when the last line is empty.
inline LineBytes LongestAfterEmpty(const ShortLines& lines) noexcept {
  LineBytes longest;
  const std::uint8_t* at = lines.bytes + lines.afterEmpty;
  const std::uint8_t* end = lines.bytes + lines.count;
  while (at != end) {
    const std::uint8_t* cr =
        host_files::FindByte(at, carriageReturn, static_cast<std::size_t>(end - at));
    const auto length = static_cast<std::uint32_t>(cr - at);
    if (longest.bytes == nullptr || length > longest.length) longest = {at, length};
    at = cr + 2;
  }
  return longest;
}

// Empty lines in a row, each ended by a CR or by CR LF, that ReadLine would take one after the
// other from the buffer, at most `most` of them.
struct EmptyLines {
  std::uint32_t lines = 0;
  std::uint32_t count = 0;  // bytes of their line ends
  LineBytes last;           // the last, where it lies
};

// The CRs in a row from `at` on, as the bits of the load mark them: at most `most`, and none at or
// past `stop`.
inline std::uint32_t CarriageReturnsInARow(const std::uint64_t* bits, std::uint32_t at,
                                           std::uint32_t stop, std::uint32_t most) noexcept {
  const std::uint32_t wanted = std::min(most, stop > at ? stop - at : 0);
  std::uint32_t count = 0;
  while (count < wanted) {
    const std::uint32_t from = at + count;
    const auto ones = static_cast<std::uint32_t>(std::countr_one(bits[from / 64] >> (from % 64)));
    count += std::min(ones, 64 - from % 64);
    if (ones < 64 - from % 64) break;
  }
  return std::min(count, wanted);
}

inline EmptyLines PeekEmptyLines(const LineRun& run, std::uint32_t most) noexcept {
  EmptyLines empty;
  if (run.buffer == nullptr || run.fillCount == 0) return empty;
  std::uint32_t at = run.readIndex;
  // Each CR lies before the data's end, and the byte after it in the buffer, as ReadLine wants
  // it there: a CR before `stop`.
  const std::uint32_t stop = std::min(run.dataEnd, run.fillCount - 1);
  if (at >= stop || run.buffer[at] != carriageReturn) return empty;
  if (run.lineEndBits != nullptr) {
    // Counted 64 CRs at a time: CRs in a row are each an empty line ended by a lone CR but the
    // last, which takes the LF after it where there is one.
    while (empty.lines < most && at < stop && run.buffer[at] == carriageReturn) {
      const std::uint32_t crs =
          CarriageReturnsInARow(run.lineEndBits, at, stop, most - empty.lines);
      if (crs == 0) break;
      at += crs;
      empty.lines += crs;
      empty.last = {run.buffer + at - 1, 0};
      if (run.buffer[at] == lineFeed) ++at;
    }
  } else {
    while (empty.lines < most && at < stop && run.buffer[at] == carriageReturn) {
      empty.last = {run.buffer + at, 0};
      at += run.buffer[at + 1] == lineFeed ? 2 : 1;
      ++empty.lines;
    }
  }
  empty.count = at - run.readIndex;
  return empty;
}

inline void TakeEmptyLines(LineRun& run, const EmptyLines& empty) noexcept {
  run.readIndex += empty.count;
}

// Takes the lines PeekShortLines gave, with their line ends, as ReadLine takes them.
inline void TakeShortLines(LineRun& run, const ShortLines& lines) noexcept {
  run.readIndex += lines.count;
}

// Where a writer thread takes the buffer, the bytes of a gather run are put together in the file's
// stage, from the start of the cache line of the buffer that the run started in, and each cache
// line of the buffer is stored whole, past the caches, as soon as it is complete: the writer reads
// the buffer next, and cache lines it would otherwise have to fetch from this thread's cache it
// then reads from memory, as the system's own copies do. When the stage is nearly full, the cache
// line being put together moves to its front. What is left staged at the end, less than a cache
// line, is stored as usual. Where this thread writes the buffer itself, it finds the buffer in its
// own cache: the bytes go straight into the buffer, which then stands in for the stage, and
// nothing is copied twice.
struct GatherRun {
  std::uint8_t* stage = nullptr;      // none when the file's output is not gathered
  std::uint8_t* stageFull = nullptr;  // from here on, too little of the stage is left for a room
  std::uint8_t* next = nullptr;       // where the next call's bytes go in the stage
  std::uint8_t* unstored = nullptr;   // the first staged byte not stored yet: a cache line's start
  std::uint8_t* storeAt = nullptr;    // where that byte goes in the buffer
  // The address in the stage that stands for the buffer's first byte, and for its end.
  std::uintptr_t origin = 0;
  std::uintptr_t limit = 0;
  PendingCall* nextCall = nullptr;
  PendingCall* callsEnd = nullptr;
  int trapTarget = 0;  // the caller's, set when the run started and all through it
  // The buffer goes to a writer thread: the bytes are staged and its cache lines stored past the
  // caches. Otherwise the stage is the buffer itself (`unstored` and `storeAt` unused).
  bool staged = true;
  // The run of records being gathered: the last entry of the calls, its end still open.
  PendingCall* records = nullptr;
  std::uint32_t recordLocation = 0;  // of the records' WriteText calls, and of their WriteLineEnds
  std::uint32_t recordLineEndLocation = 0;
  LineEndStretch lineEnds;  // the buffer's, offsets in it
};

// One cache line, from and to a cache line's start, stored past the caches where the processor
// can.
inline void StoreCacheLine(std::uint8_t* to, const std::uint8_t* from) noexcept {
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
  if (!run.staged) return;
  while (run.next - run.unstored >= static_cast<std::ptrdiff_t>(cacheLineBytes)) {
    StoreCacheLine(run.storeAt, run.unstored);
    run.storeAt += cacheLineBytes;
    run.unstored += cacheLineBytes;
  }
}

// Stores the complete cache lines staged, and moves the one being put together to the stage's
// front when too little room is left after it: then mostBytesStagedAtOnce bytes fit at `next`, or
// all the buffer has left where the buffer is the stage.
inline void PrepareStage(GatherRun& run) noexcept {
  if (!run.staged) return;
  StoreCompleteCacheLines(run);
  if (run.next > run.stageFull) [[unlikely]] {
    const std::ptrdiff_t shift = run.unstored - run.stage;
    std::memcpy(run.stage, run.unstored, static_cast<std::size_t>(run.next - run.unstored));
    run.next -= shift;
    run.unstored = run.stage;
    run.origin -= static_cast<std::uintptr_t>(shift);
    run.limit -= static_cast<std::uintptr_t>(shift);
  }
}

// Where the next `count` bytes go when `calls` write calls of `count` bytes in all are gathered
// without handing anything over; null when the buffer or its list of calls would fill first, or
// when they are more bytes than a run stages at once. The calls that follow put their bytes one
// after the other from there.
inline std::uint8_t* GatherRoom(GatherRun& run, std::uint32_t count, std::uint32_t calls) noexcept {
  if (run.stage == nullptr || count > mostBytesStagedAtOnce ||
      count > run.limit - reinterpret_cast<std::uintptr_t>(run.next) ||
      calls > static_cast<std::size_t>(run.callsEnd - run.nextCall)) {
    return nullptr;
  }
  PrepareStage(run);
  return run.next;
}

// The run of records gathered last ends where the next call's bytes go.
inline void EndRecords(GatherRun& run) noexcept {
  if (run.records == nullptr) return;
  run.records->end = NextOffset(run);
  run.records = nullptr;
}

// Records put at the room as they are, `count` bytes in all, each ended by CR LF and holding no
// other CR: for each, the WriteText of its bytes before the CR made at the run's `recordLocation`
// (no call where there are none) and the WriteLineEnd made at its `recordLineEndLocation`.
// Records in a row take one entry of the list of calls between them.
inline void GatherRecords(GatherRun& run, std::uint32_t count) noexcept {
  if (run.records == nullptr) [[unlikely]] {
    run.records = run.nextCall++;
    *run.records = {0, run.recordLocation, run.trapTarget, run.recordLineEndLocation};
  }
  run.next += count;
}

// CR LF, over and over, a cache line of them starting with the CR and one starting with the LF:
// the line ends of empty records, ready to be stored.
struct alignas(cacheLineBytes) LineEndsLine {
  std::array<std::uint8_t, cacheLineBytes> bytes;
};
inline constexpr auto LineEndsFrom = [](std::uint8_t first, std::uint8_t second) {
  LineEndsLine line{};
  for (std::size_t i = 0; i < cacheLineBytes; i += 2) {
    line.bytes[i] = first;
    line.bytes[i + 1] = second;
  }
  return line;
};
inline constexpr LineEndsLine lineEndsFromCarriageReturn = LineEndsFrom(carriageReturn, lineFeed);
inline constexpr LineEndsLine lineEndsFromLineFeed = LineEndsFrom(lineFeed, carriageReturn);

// How many bytes GatherRoom gives room for in one call, without handing anything over.
inline std::uint32_t CopyRoomBytes(const GatherRun& run) noexcept {
  if (run.stage == nullptr || run.nextCall == run.callsEnd) return 0;
  return static_cast<std::uint32_t>(std::min<std::uintptr_t>(
      mostBytesStagedAtOnce, run.limit - reinterpret_cast<std::uintptr_t>(run.next)));
}

// How many empty records GatherEmptyRecords can take without handing anything over.
inline std::uint32_t EmptyRecordsRoom(const GatherRun& run) noexcept {
  if (run.stage == nullptr || (run.records == nullptr && run.nextCall == run.callsEnd)) return 0;
  return static_cast<std::uint32_t>((run.limit - reinterpret_cast<std::uintptr_t>(run.next)) / 2);
}

// `records` empty records, at most EmptyRecordsRoom: their line ends, as GatherRecords of them,
// noted in the buffer's stretch of line ends. The stage takes them up to the next cache line of
// the buffer; the whole cache lines after it are stored from a ready-made line, straight into the
// buffer; the rest is staged.
inline void GatherEmptyRecords(GatherRun& run, std::uint32_t records) noexcept {
  PrepareStage(run);
  GatherRecords(run, 0);
  const std::uint32_t from = NextOffset(run);
  run.lineEnds = WithLineEnds(run.lineEnds, from, from + records * 2);
  std::uint32_t bytes = records * 2;
  const auto head = std::min<std::uint32_t>(
      bytes, static_cast<std::uint32_t>(-reinterpret_cast<std::uintptr_t>(run.next) %
                                        cacheLineBytes));
  std::memcpy(run.next, lineEndsFromCarriageReturn.bytes.data(), head);
  run.next += head;
  bytes -= head;
  if (bytes == 0) return;
  // `next` is at a cache line's start now, and every line before it is complete.
  StoreCompleteCacheLines(run);
  const std::uint8_t* line =
      (head % 2 == 0 ? lineEndsFromCarriageReturn : lineEndsFromLineFeed).bytes.data();
  const std::uint32_t whole = bytes / cacheLineBytes;
  if (run.staged) {
    for (std::uint32_t i = 0; i < whole; ++i) {
      StoreCacheLine(run.storeAt, line);
      run.storeAt += cacheLineBytes;
    }
    // The stage's addresses stand for bytes that far further on in the buffer.
    const std::uintptr_t stored = std::uintptr_t{whole} * cacheLineBytes;
    run.origin -= stored;
    run.limit -= stored;
  } else {
    for (std::uint32_t i = 0; i < whole; ++i) {
      std::memcpy(run.next, line, cacheLineBytes);
      run.next += cacheLineBytes;
    }
  }
  const std::uint32_t tail = bytes % cacheLineBytes;
  std::memcpy(run.next, line, tail);
  run.next += tail;
}

// Where a record of `count` bytes and its line end go; null as GatherRoom.
inline std::uint8_t* GatherRecordRoom(GatherRun& run, std::uint32_t count) noexcept {
  return GatherRoom(run, count + 2, 1);
}

// The record of `count` bytes the caller has put at the room, none of them a CR, and its line end,
// as GatherRecords.
inline void GatherRecord(GatherRun& run, std::uint32_t count) noexcept {
  run.next[count] = carriageReturn;
  run.next[count + 1] = lineFeed;
  GatherRecords(run, count + 2);
}

}  // namespace typestik
