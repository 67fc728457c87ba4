#include "textfile/fast/line_end_marks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TYPESTIK_WIDE_MARKS 1
#endif

#include "textfile/catalog_bytes.h"
#include "host_files.h"

namespace typestik {
namespace {

// The bits of the CRs among the 64 bytes before `end` (1 to 64 of them), which hold no 26.
std::uint64_t CarriageReturnsBefore(const std::uint8_t* bytes, std::uint32_t end) noexcept {
  std::uint64_t bits = 0;
  for (std::uint32_t i = 0; i < end; ++i) {
    bits |= static_cast<std::uint64_t>(bytes[i] == carriageReturn) << i;
  }
  return bits;
}

// The first 26 of bytes [at, count), or `count`.
std::uint32_t EndOfData(const std::uint8_t* bytes, std::uint32_t at, std::uint32_t count) noexcept {
  const std::uint8_t* found = host_files::FindByte(bytes + at, endOfData, count - at);
  return found != nullptr ? static_cast<std::uint32_t>(found - bytes) : count;
}

// The marks of the bytes from `at` (a word's start) to `end`, a word at a time, byte by byte.
void MarkOneByOne(const std::uint8_t* bytes, std::uint32_t at, std::uint32_t end,
                  std::uint64_t* word) noexcept {
  for (; at < end; at += 64) *word++ = CarriageReturnsBefore(bytes + at, std::min(end - at, 64u));
}

#if defined(TYPESTIK_WIDE_MARKS)
// Two compares of 32 bytes for each kind of byte, and one test for a 26 among the 64.
__attribute__((target("avx2"))) std::uint32_t MarkWithAvx2(const std::uint8_t* bytes,
                                                            std::uint32_t count,
                                                            std::uint64_t* word) noexcept {
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(carriageReturn));
  const __m256i end = _mm256_set1_epi8(static_cast<char>(endOfData));
  std::uint32_t at = 0;
  for (; count - at >= 64; at += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32));
    const __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(low, end), _mm256_cmpeq_epi8(high, end));
    if (!_mm256_testz_si256(ends, ends)) break;  // the 26 is in these 64: marked one by one
    const auto lowCrs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, cr)));
    const auto highCrs =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, cr)));
    *word++ = lowCrs | static_cast<std::uint64_t>(highCrs) << 32;
  }
  // Fewer than 64 bytes are left, or the 64 from `at` hold the 26.
  const std::uint32_t dataEnd = EndOfData(bytes, at, count);
  MarkOneByOne(bytes, at, dataEnd, word);
  return dataEnd;
}
#endif

}  // namespace

std::uint32_t MarkLineEnds(const std::uint8_t* bytes, std::uint32_t count,
                           std::uint64_t* words) noexcept {
#if defined(TYPESTIK_WIDE_MARKS)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return MarkWithAvx2(bytes, count, words);
#endif
  // The first 26 first, then four compares of 16 bytes a word where the processor has them.
  const std::uint32_t end = EndOfData(bytes, 0, count);
  std::uint64_t* word = words;
  std::uint32_t at = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(carriageReturn));
  const auto lane = [&cr](const std::uint8_t* from) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), cr))));
  };
  for (; end - at >= 64; at += 64) {
    const std::uint8_t* from = bytes + at;
    *word++ = lane(from) | lane(from + 16) << 16 | lane(from + 32) << 32 | lane(from + 48) << 48;
  }
#endif
  MarkOneByOne(bytes, at, end, word);
  return end;
}

}  // namespace typestik
