// What the file layer and its fast layer take from a POSIX host when they are compiled: the
// sizes of the buffers that depend on the host's writes, and the search and copy of bytes. The
// build finds this file, or the Windows host's, through the host's include folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace typestik::host_files {

// A gathering buffer is written with its neighbours in one gathered write (writev), four at a
// time: buffers of 128 KiB, about two calls per record of 100 bytes, and eight held behind.
inline constexpr std::uint32_t gatheredBytes = 128 * 1024;
inline constexpr std::uint32_t gatheredCalls = 4 * 1024;
inline constexpr std::uint32_t writesBehind = 8;
// One call writes several spans of bytes, from wherever they lie.
inline constexpr bool writesSpansTogether = true;

// The C library's memchr and memcpy look at many bytes at a time here.
inline const std::uint8_t* FindByte(const std::uint8_t* from, std::uint8_t byte,
                                    std::size_t count) noexcept {
  return static_cast<const std::uint8_t*>(std::memchr(from, byte, count));
}
inline void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) noexcept {
  std::memcpy(to, from, count);
}

}  // namespace typestik::host_files
