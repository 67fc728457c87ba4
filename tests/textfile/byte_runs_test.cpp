// The program's own search for a byte and copy of a record's bytes, which stand in for the C
// runtime's memchr and memcpy on Windows: the search must find what memchr finds wherever the byte
// stands in a run of any length and alignment, and nothing before the run's start or past its end;
// the copy must copy exactly the bytes given, touching none beside them. The marks of a load's CRs
// and its 26 must be those a byte-by-byte look gives, wherever the 26 and the CRs stand.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "textfile/catalog_bytes.h"
#include "textfile/fast/byte_loops.h"
#include "textfile/fast/line_end_marks.h"

namespace typestik::testing {
namespace {

#if defined(__SSE2__)
const std::uint8_t* ByMemchr(const std::uint8_t* from, std::uint8_t byte, std::size_t count) {
  return static_cast<const std::uint8_t*>(std::memchr(from, byte, count));
}

TEST(ByteSearchTest, FindsWhatMemchrFindsAtEveryPlace) {
  // The byte sought sits on both sides of the run too, where it must not be found.
  constexpr std::uint8_t sought = 13;
  std::vector<std::uint8_t> bytes(300, 'x');
  for (std::size_t start : {0, 1, 15, 16, 17, 63}) {
    for (std::size_t count = 0; count <= 200; ++count) {
      std::vector<std::uint8_t> run = bytes;
      if (start > 0) run[start - 1] = sought;
      run[start + count] = sought;
      const std::uint8_t* from = run.data() + start;
      ASSERT_EQ(FindByteSixteenAtATime(from, sought, count), nullptr)
          << "start " << start << ", count " << count;
      for (std::size_t at = 0; at < count; at += count > 70 ? 7 : 1) {
        run[start + at] = sought;
        ASSERT_EQ(FindByteSixteenAtATime(from, sought, count), ByMemchr(from, sought, count))
            << "start " << start << ", count " << count << ", at " << at;
        // A second one after it changes nothing; the first is found.
        if (at + 1 < count) run[start + count - 1] = sought;
        ASSERT_EQ(FindByteSixteenAtATime(from, sought, count), from + at);
        run[start + at] = 'x';
        if (at + 1 < count) run[start + count - 1] = 'x';
      }
    }
  }
}

// Values near the one sought (and 0 and 255, whose compares a signed mistake would confuse) are
// never taken for it.
TEST(ByteSearchTest, TakesNoOtherValueForTheOneSought) {
  for (const std::uint8_t sought : {std::uint8_t{0}, std::uint8_t{13}, std::uint8_t{26},
                                    std::uint8_t{128}, std::uint8_t{255}}) {
    std::vector<std::uint8_t> run;
    for (int value = 0; value < 256; ++value) {
      if (value != sought) run.push_back(static_cast<std::uint8_t>(value));
    }
    EXPECT_EQ(FindByteSixteenAtATime(run.data(), sought, run.size()), nullptr) << int{sought};
    run.push_back(sought);
    EXPECT_EQ(FindByteSixteenAtATime(run.data(), sought, run.size()), &run.back()) << int{sought};
  }
}

TEST(ByteCopyTest, CopiesExactlyTheBytesGivenAtEveryLengthAndAlignment) {
  std::vector<std::uint8_t> source(300);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t offset : {0, 1, 7, 15}) {
    for (std::size_t count = 0; count <= 260; ++count) {
      std::vector<std::uint8_t> target(300, 0xEE);
      CopyBytesSixteenAtATime(target.data() + 3, source.data() + offset, count);
      std::vector<std::uint8_t> expected(300, 0xEE);
      std::memcpy(expected.data() + 3, source.data() + offset, count);
      ASSERT_EQ(target, expected) << "offset " << offset << ", count " << count;
    }
  }
}
#endif

// The marks byte by byte: the first 26's place, and a bit for each CR before it.
std::uint32_t MarksOneByOne(const std::uint8_t* bytes, std::uint32_t count,
                            std::vector<std::uint64_t>& words) {
  std::uint32_t end = 0;
  while (end < count && bytes[end] != endOfData) ++end;
  words.assign((end + 63) / 64, 0);
  for (std::uint32_t i = 0; i < end; ++i) {
    if (bytes[i] == carriageReturn) words[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return end;
}

// Loads of 0 to 300 bytes at four alignments, with CRs, LFs and bytes on either side of them,
// and a 26 nowhere or at each place (a second one after it changes nothing); the words past
// those of the bytes before the 26 are not written.
TEST(LineEndMarksTest, MarkWhatALookAtEveryByteFinds) {
  constexpr std::uint64_t untouched = 0x5A5A5A5A5A5A5A5A;
  std::vector<std::uint8_t> pattern(400);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::size_t kind = (i * 2654435761u >> 7) % 9;
    pattern[i] = kind == 0 ? carriageReturn
                 : kind == 1 ? lineFeed
                 : kind == 2 ? static_cast<std::uint8_t>(carriageReturn + 1)
                 : kind == 3 ? static_cast<std::uint8_t>(endOfData + 1)
                             : static_cast<std::uint8_t>('a' + i % 26);
  }
  for (std::size_t offset : {0, 1, 31, 63}) {
    for (std::uint32_t count = 0; count <= 300; ++count) {
      for (std::uint32_t end = 0; end <= count; end += count > 140 ? 5 : 1) {
        std::vector<std::uint8_t> bytes(pattern.begin(), pattern.begin() + 64 + count);
        std::uint8_t* load = bytes.data() + offset;
        if (end < count) load[end] = endOfData;
        if (end + 2 < count) load[end + 2] = endOfData;
        std::vector<std::uint64_t> expected;
        const std::uint32_t expectedEnd = MarksOneByOne(load, count, expected);
        std::vector<std::uint64_t> words(count / 64 + 2, untouched);
        ASSERT_EQ(MarkLineEnds(load, count, words.data()), expectedEnd)
            << "offset " << offset << ", count " << count << ", 26 at " << end;
        expected.resize(words.size(), untouched);
        ASSERT_EQ(words, expected) << "offset " << offset << ", count " << count << ", 26 at "
                                   << end;
      }
    }
  }
}

}  // namespace
}  // namespace typestik::testing
