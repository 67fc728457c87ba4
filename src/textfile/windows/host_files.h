// What the file layer and its fast layer take from the Windows host when they are compiled: the
// sizes of the buffers that depend on the host's writes, and the search and copy of bytes. The
// build finds this file, or the POSIX host's, through the host's include folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "textfile/fast/byte_loops.h"

namespace typestik::host_files {

// Windows has no gathered write for a file written through its cache, so every gathering buffer
// is a write of its own: buffers of 512 KiB, the size of the writes that four make together
// elsewhere (under wine 0.49 s for 1 GB against 0.70 s with 128 KiB, medians of 7), and four held
// behind.
inline constexpr std::uint32_t gatheredBytes = 512 * 1024;
inline constexpr std::uint32_t gatheredCalls = 8 * 1024;
inline constexpr std::uint32_t writesBehind = 4;
// Each span is a write of its own: a buffer is written from where it lies, in one.
inline constexpr bool writesSpansTogether = false;

// The C runtime's memchr looks at one byte at a time, and its memcpy is a call into a library
// written for other sizes: the program's own search and copy take their place.
inline const std::uint8_t* FindByte(const std::uint8_t* from, std::uint8_t byte,
                                    std::size_t count) noexcept {
#if defined(__SSE2__)
  return FindByteSixteenAtATime(from, byte, count);
#else
  return static_cast<const std::uint8_t*>(std::memchr(from, byte, count));
#endif
}
inline void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) noexcept {
#if defined(__SSE2__)
  CopyBytesSixteenAtATime(to, from, count);
#else
  std::memcpy(to, from, count);
#endif
}

}  // namespace typestik::host_files
