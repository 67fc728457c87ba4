// The search for one byte value in a run of bytes: the CR that ends a line, the 26 that ends the
// data. The C library's memchr is the search on hosts whose memchr looks at many bytes at a time;
// on Windows the C runtime's looks at one byte at a time, and the program's own search, sixteen
// bytes to a compare, takes its place.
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

inline const std::uint8_t* FindByte(const std::uint8_t* from, std::uint8_t byte,
                                    std::size_t count) noexcept {
#if defined(_WIN32) && defined(__SSE2__)
  return FindByteSixteenAtATime(from, byte, count);
#else
  return static_cast<const std::uint8_t*>(std::memchr(from, byte, count));
#endif
}

}  // namespace typestik
