// Copies of a record's bytes, a few to a few hundred at a time, into the stage of a gather run.
// The C library's memcpy is the copy on hosts whose memcpy is quick for such sizes; on Windows the
// C runtime's is a call into a library written for other sizes, and the program's own copy,
// sixteen bytes to a move, takes its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace typestik {

#if defined(__SSE2__)
// `count` bytes from `from` to `to`, which do not overlap: sixteen at a time, the last sixteen
// (overlapping those before) at once; fewer than sixteen by two moves of 8 or 4 bytes that
// overlap, or byte by byte for the last three.
inline void CopyBytesSixteenAtATime(std::uint8_t* to, const std::uint8_t* from,
                                    std::size_t count) noexcept {
  if (count >= 16) {
    for (std::size_t at = 0; count - at > 16; at += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
    return;
  }
  if (count >= 8) {
    std::uint64_t first;
    std::uint64_t last;
    std::memcpy(&first, from, 8);
    std::memcpy(&last, from + count - 8, 8);
    std::memcpy(to, &first, 8);
    std::memcpy(to + count - 8, &last, 8);
    return;
  }
  if (count >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + count - 4, 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + count - 4, &last, 4);
    return;
  }
  if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}
#endif

inline void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) noexcept {
#if defined(_WIN32) && defined(__SSE2__)
  CopyBytesSixteenAtATime(to, from, count);
#else
  std::memcpy(to, from, count);
#endif
}

}  // namespace typestik
