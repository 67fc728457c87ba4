// The program's own search for one byte value and copy of a few to a few hundred bytes, sixteen
// bytes to a compare or a move, for the hosts whose C runtime's memchr and memcpy are slow at the
// sizes of a record (textfile/windows/host_files.h picks them there). Written for SSE2 only: where
// it is lacking they are not there, and a host takes the C library's.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace typestik {

#if defined(__SSE2__)
// The first of `count` bytes that equals `byte`, or null: 64 bytes at a time while as many are
// left, then 16, then one by one.
inline const std::uint8_t* FindByteSixteenAtATime(const std::uint8_t* from, std::uint8_t byte,
                                                  std::size_t count) noexcept {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  const auto equal = [&wanted](const std::uint8_t* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), wanted);
  };
  std::size_t at = 0;
  for (; count - at >= 64; at += 64) {
    const __m128i a = equal(from + at);
    const __m128i b = equal(from + at + 16);
    const __m128i c = equal(from + at + 32);
    const __m128i d = equal(from + at + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
  }
  for (; count - at >= 16; at += 16) {
    if (const int found = _mm_movemask_epi8(equal(from + at)); found != 0) {
      return from + at + std::countr_zero(static_cast<unsigned>(found));
    }
  }
  for (; at < count; ++at) {
    if (from[at] == byte) return from + at;
  }
  return nullptr;
}
#endif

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

}  // namespace typestik
