// Loads of a regular file made ahead, on a thread of their own.
//
// The loads that read ahead follow one another: each starts where the bytes of the one before
// it end, since a load is made only once every byte of the previous one has been taken. A reader
// thread makes those loads before they are asked for, into a small ring of buffers, and keeps the
// outcome of each: the bytes it gave, or the system's failure. The loader takes them in turn and
// reads the bytes where they lie.
//
// The reader makes exactly the loads that the loader would otherwise make itself: from the offset
// asked for, each at the end of the one before, with the same size. It stops after a failure and
// after a load that finds the end of the file (0 bytes), and starts again from the offset asked
// for when the ring does not hold it. A fault of the medium therefore strikes the very load it
// strikes without the thread, and a failed load is handed over as a failure like any other.
//
// The reader calls nothing but ReadBytesAt and never raises: errors, the error trap and the texts
// stay with the thread that loads. The first load, the opening's, is made on the loader's thread;
// the reader starts with a later one, so that no file is read while the program waits for a key,
// and only once the loads made on the loader's thread have brought the bytes it is given to wait
// for, the last of them full: a small file, and one that one load holds, is read without a thread.
// Where the reader cannot start, or is not to (a ring for a single processor), every load is
// made on the loader's thread, into the ring's first buffer and marked there all the same.
#pragma once

#include <cstdint>

#include "textfile/os_files.h"

namespace typestik {

struct ReadAhead;

struct AheadLoad {
  std::uint8_t* bytes;  // valid until the next TakeLoad
  std::uint32_t count;
  std::uint32_t dataEnd;  // index of the first 26, `count` when there is none
  OsFailure failure;      // 0: the load succeeded, with `count` bytes (0 at the end of the file)
  // A bit for each byte, set for the CRs before `dataEnd` and for `dataEnd` itself, the others
  // clear: bit i % 64 of word i / 64, for i up to `count`. Valid with `bytes`.
  const std::uint64_t* lineEnds;
};

// A ring of `loads` buffers of `loadSize` bytes (at least two; all but the first made when the
// reader starts) for the file of `handle`. The thread that makes a load searches it for the first
// 26 and marks the CRs before it, however many there are; the loader then need not search for
// them. Without `thread` no reader is ever started; with it, the reader starts after
// `bytesBeforeReader` bytes have been loaded on the loader's thread (0: after its first full
// load). None when there is no memory for the first buffer.
ReadAhead* MakeReadAhead(OsHandle handle, std::uint32_t loadSize, std::uint32_t loads, bool thread,
                         std::uint64_t bytesBeforeReader) noexcept;

// Ends the reader, waiting for a read it is making, and frees the ring. Called before the handle
// is closed.
void FreeReadAhead(ReadAhead* ahead) noexcept;

// The load of `loadSize` bytes at most at `offset`. Gives back the buffer of the previous one.
AheadLoad TakeLoad(ReadAhead& ahead, std::uint64_t offset) noexcept;

}  // namespace typestik
