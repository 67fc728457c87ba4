// When the threads of the threaded layer start. A file first moves the bytes its sizes give on the
// program's thread, so that a small catalog is read and written without any thread; the tests of
// the threaded layer give their small files sizes whose threads start at once (WithThreadsAtOnce).
// Where the threads start changes nothing but the clock: the same bytes, the same errors at the
// same lines.
#include <string>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "support/file_layer_mode.h"
#include "support/same_bytes.h"

namespace typestik::testing {
namespace {

// `size` bytes of records of 99 letters and a CR LF each; the last one cut wherever `size` ends.
std::string Catalog(std::size_t size) {
  std::string catalog;
  for (int i = 0; catalog.size() < size; ++i) {
    catalog += std::string(99, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  catalog.resize(size);
  return catalog;
}

struct Copied {
  std::string written;
  int lines = 0;  // read before the end or the failure
  int error = 0;  // of the read that failed, 0 for none
  std::uint64_t readsOffThread = 0;
  std::uint64_t writesOffThread = 0;
};

// Copies CAT.ORV line by line into NEW.ORV, as the pass does, until the end or a failed read;
// `badOffset`, when not 0, is a bad spot of the medium.
Copied Copy(FileLayerMode mode, const FastLayerSizes& sizes, std::uint64_t badOffset = 0) {
  SetFileLayerMode(mode);
  SetFastLayerSizes(sizes);
  ClearOsFaults();
  if (badOffset != 0) PlanReadFailureAt(badOffset);
  Copied copied;
  EXPECT_EQ(Open(1, "CAT.ORV", FileMode::Input), 0);
  EXPECT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  for (;;) {
    bool atEnd = false;
    TextValue line;
    copied.error = ErrorOf([&] {
      atEnd = AtEndOfFile(1);
      if (!atEnd) line = ReadLine(1);
    });
    if (atEnd || copied.error != 0) break;
    ++copied.lines;
    EXPECT_EQ(ErrorOf([&] {
                WriteText(2, line);
                WriteLineEnd(2);
              }),
              0);
  }
  EXPECT_EQ(ErrorOf([] {
              CloseFile(2);
              CloseFile(1);
            }),
            0);
  copied.readsOffThread = OsCallCountOffThisThread(OsCall::Read);
  copied.writesOffThread = OsCallCountOffThisThread(OsCall::Write);
  ClearOsFaults();
  copied.written = ReadFileBytes("NEW.ORV");
  return copied;
}

// Loads of 1 KiB and gathering buffers of 512 bytes; a reader and a writer planned.
FastLayerSizes SmallSizes(std::uint64_t bytesBeforeReader, std::uint64_t bytesBeforeWriter) {
  FastLayerSizes sizes{.readAhead = 1024, .gatheredBytes = 512, .gatheredCalls = 64};
  sizes.processors = 4;
  sizes.bytesBeforeReader = bytesBeforeReader;
  sizes.bytesBeforeWriter = bytesBeforeWriter;
  return sizes;
}

struct StartCase {
  const char* name;
  std::size_t catalogSize;
  FastLayerSizes sizes;
  bool reader;  // the reader thread makes loads
  bool writer;  // the writer thread makes writes
};

// The reader starts after four full loads made on the program's thread (4 KiB): a catalog of one
// byte less ends inside the fourth, one of a byte more needs a fifth, which the reader makes. The
// writer takes full buffers once 8 KiB are written from the program's thread: an output of less
// never gets that far; one of two buffers more does.
const StartCase startCases[] = {
    {"threads_at_once_on_a_small_catalog", 3000, WithThreadsAtOnce(SmallSizes(0, 0)), true, true},
    {"reader_just_under_its_bytes", 4095, SmallSizes(4096, 0), false, true},
    {"reader_just_over_its_bytes", 4097, SmallSizes(4096, 0), true, true},
    {"writer_under_its_bytes", 8000, SmallSizes(0, 8192), true, false},
    {"writer_over_its_bytes", 8192 + 2048, SmallSizes(0, 8192), true, true},
    {"both_under", 8000, SmallSizes(10000, 8192), false, false},
};

class ThreadStartTest : public FileTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ThreadStartTest, ThreadsStartAfterTheirBytesAndChangeNothingElse) {
  const StartCase& c = GetParam();
  const std::string catalog = Catalog(c.catalogSize);
  WriteFileBytes("CAT.ORV", catalog);
  const Copied plain = Copy(FileLayerMode::Plain, {});
  const Copied threaded = Copy(FileLayerMode::Threaded, c.sizes);
  EXPECT_SAME_BYTES(plain.written, threaded.written);
  EXPECT_EQ(threaded.lines, plain.lines);
  EXPECT_EQ(threaded.readsOffThread != 0, c.reader) << threaded.readsOffThread << " reads";
  EXPECT_EQ(threaded.writesOffThread != 0, c.writer) << threaded.writesOffThread << " writes";
  // A bad spot just before and just after the bytes moved on the program's thread, and near the
  // end: the same failure at the same line as plain loads meet it.
  for (const std::uint64_t bad : {std::uint64_t{4000}, std::uint64_t{4200},
                                  std::uint64_t{c.catalogSize - 50}}) {
    if (bad >= c.catalogSize) continue;
    SCOPED_TRACE("a bad spot at " + std::to_string(bad));
    const Copied plainFailing = Copy(FileLayerMode::Plain, {}, bad);
    const Copied failing = Copy(FileLayerMode::Threaded, c.sizes, bad);
    ASSERT_NE(plainFailing.error, 0);
    EXPECT_EQ(failing.error, plainFailing.error);
    EXPECT_EQ(failing.lines, plainFailing.lines);
    EXPECT_SAME_BYTES(plainFailing.written, failing.written);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThreadStartTest, ::testing::ValuesIn(startCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's own sizes start no thread on a catalog of some hundred kilobytes, and do on one
// larger than the bytes they give.
TEST_F(FileTest, TheProgramsSizesStartThreadsOnlyOnALargerCatalog) {
  FastLayerSizes sizes;
  sizes.processors = 4;
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "large" : "small");
    const std::size_t size =
        large ? static_cast<std::size_t>(sizes.bytesBeforeReader + 4 * sizes.readAhead)
              : 300 * 1000;
    WriteFileBytes("CAT.ORV", Catalog(size));
    const Copied unthreaded = Copy(FileLayerMode::Fast, sizes);
    const Copied copied = Copy(FileLayerMode::Threaded, sizes);
    EXPECT_SAME_BYTES(unthreaded.written, copied.written);
    EXPECT_EQ(copied.readsOffThread != 0, large);
    EXPECT_EQ(copied.writesOffThread != 0, large);
  }
}

}  // namespace
}  // namespace typestik::testing
