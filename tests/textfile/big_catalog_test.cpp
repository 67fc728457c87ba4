// A catalog larger than 4 GiB, read to its end with every record intact: file offsets past 32
// bits must neither wrap nor be cut. The catalog takes minutes and gigabytes of disk, so the test
// runs only when TYPESTIK_BIG_CATALOG is set (tests/textfile/check_big_catalog.sh sets it). It
// is written in TYPESTIK_BIG_CATALOG_DIR, or else in TMPDIR or /tmp, and removed afterwards.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "support/file_layer_mode.h"

namespace typestik::testing {
namespace {

constexpr std::uint64_t catalogSize = (std::uint64_t{4} << 30) + (std::uint64_t{300} << 20);

// Record `number`: its number in 12 digits, a blank, and letters up to a length of 60 to 140
// bytes that depends on the number, so that records straddle every load and buffer edge.
std::size_t MakeRecord(std::uint64_t number, char* out) {
  std::uint64_t digits = number;
  for (int i = 11; i >= 0; --i) {
    out[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  out[12] = ' ';
  const std::size_t length = 60 + (number * 37) % 81;
  for (std::size_t i = 13; i < length; ++i) out[i] = static_cast<char>('A' + (number + i) % 26);
  return length;
}

std::string CatalogDirectory() {
  for (const char* variable : {"TYPESTIK_BIG_CATALOG_DIR", "TMPDIR"}) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

// Writes the catalog; gives the number of records.
std::uint64_t WriteCatalog(const std::string& name) {
  std::FILE* out = std::fopen(name.c_str(), "wb");
  if (out == nullptr) return 0;
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  char record[160];
  std::uint64_t written = 0;
  std::uint64_t count = 0;
  while (written < catalogSize) {
    std::size_t length = MakeRecord(count++, record);
    record[length++] = '\r';
    record[length++] = '\n';
    if (std::fwrite(record, 1, length, out) != length) break;
    written += length;
  }
  return std::fclose(out) == 0 && written >= catalogSize ? count : 0;
}

class BigCatalogTest : public FileTest, public ::testing::WithParamInterface<FileLayerMode> {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("TYPESTIK_BIG_CATALOG") == nullptr) return;
    name_ = CatalogDirectory() + "/typestik-big-catalog-" + std::to_string(getpid()) + ".ORV";
    records_ = WriteCatalog(name_);
  }
  static void TearDownTestSuite() {
    if (!name_.empty()) std::remove(name_.c_str());
  }
  static inline std::string name_;
  static inline std::uint64_t records_ = 0;
};

TEST_P(BigCatalogTest, ReadsEveryRecordPastFourGibibytes) {
  if (std::getenv("TYPESTIK_BIG_CATALOG") == nullptr) {
    GTEST_SKIP() << "set TYPESTIK_BIG_CATALOG to read a catalog larger than 4 GiB";
  }
  ASSERT_GT(records_, 0u) << "could not write " << name_;
  SetFileLayerMode(GetParam());
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text(name_), FileMode::Input, 128); }), 0);
  char expected[160];
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t wrong = 0;
  for (;;) {
    bool atEnd = false;
    TextValue line;
    ASSERT_EQ(ErrorOf([&] { atEnd = AtEndOfFile(1); }), 0) << "at record " << count;
    if (atEnd) break;
    // Offsets that wrapped at 4 GiB would read the catalog again from its start, without end.
    ASSERT_LT(count, records_) << "more records than the catalog has";
    ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0) << "at record " << count;
    const std::size_t length = MakeRecord(count, expected);
    if (line.view() != std::string_view(expected, length) && wrong++ < 5) {
      ADD_FAILURE() << "record " << count << " at byte " << bytes << " reads " << Bytes(line);
    }
    bytes += static_cast<std::uint64_t>(line.length()) + 2;
    ++count;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(count, records_);
  EXPECT_GE(bytes, catalogSize);
  EXPECT_GT(FindFileEntry(1)->bufferStart, std::uint64_t{1} << 32);
}

INSTANTIATE_TEST_SUITE_P(Layers, BigCatalogTest,
                         ::testing::Values(FileLayerMode::Fast, FileLayerMode::Plain),
                         [](const auto& info) {
                           return std::string(info.param == FileLayerMode::Plain ? "plain"
                                                                                 : "fast");
                         });

}  // namespace
}  // namespace typestik::testing
