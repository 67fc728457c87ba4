// Reading from FIFOs and character devices of the system, which a forked writer and /dev supply.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_layer_mode.h"
#include "textfile/file_test_support.h"
#include "textfile/posix/process_support.h"
#include "textfile/read_steps.h"

namespace typestik::testing {
namespace {

// A FIFO in the scratch directory with a child process that writes `bytes` into it and exits.
class FifoTest : public FileTest {
 protected:
  void Feed(const std::string& bytes) {
    ASSERT_EQ(mkfifo("PIPE.ORV", 0600), 0);
    writer_ = fork();
    if (writer_ == 0) {
      const int handle = open("PIPE.ORV", O_WRONLY);
      if (write(handle, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(1);
      _exit(0);
    }
  }
  void TearDown() override {
    if (writer_ > 0) waitpid(writer_, nullptr, 0);
    FileTest::TearDown();
  }
  pid_t writer_ = 0;
};

// A FIFO read as a catalog holds 1 MiB, so that its writer waits for room less often; the bytes
// come through as before.
TEST_F(FifoTest, AFifoReadAsACatalogHoldsAMebibyte) {
  const std::string bytes = "A\r\nB\r\n";
  Feed(bytes);
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("pipe.orv"), FileMode::Input, 128); }), 0);
  const int sizeNow = fcntl(static_cast<int>(FindFileEntry(1)->handle), F_GETPIPE_SZ);
  int most = 0;
  if (FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    if (std::fscanf(limit, "%d", &most) != 1) most = 0;
    std::fclose(limit);
  }
  if (geteuid() == 0 || most >= (1 << 20)) {
    EXPECT_EQ(sizeNow, 1 << 20);
  } else {
    EXPECT_GE(sizeNow, 64 * 1024);  // the system lets no process widen it so far
  }
  for (const char* expected : {"A", "B"}) {
    TextValue line;
    ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
    EXPECT_EQ(Bytes(line), expected);
  }
  bool atEnd = false;
  ASSERT_EQ(ErrorOf([&] { atEnd = AtEndOfFile(1); }), 0);
  EXPECT_TRUE(atEnd);
}

// A FIFO is a stream read as a disk file is: in loads, the line feed after a CR skipped, the 26
// ending the data.
TEST_F(FifoTest, AFifoIsReadInLoadsAsADiskFile) {
  const std::string bytes = "A\r\nB\rC\r\n\x1a" "D\r\n";
  Feed(bytes);
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("pipe.orv"), FileMode::Input, 128); }), 0);
  EXPECT_EQ(FindFileEntry(1)->kind, FileKind::DiskFile);
  EXPECT_TRUE(FindFileEntry(1)->stream);
  const std::vector<Step> steps = {NotAtEnd(), Line("A"), NotAtEnd(), Line("B"),
                                   NotAtEnd(), Line("C"), AtEnd(), Fails(62), AtEnd()};
  ReadTheSteps(steps);
  // The fast layer reads a stream in loads of the size it reads a disk file ahead in.
  EXPECT_EQ(LastReadRoom(), FastLayerSizes{}.readAhead);
}

TEST_F(FifoTest, PlainTransfersReadAFifoInPlainLoads) {
  Feed("A\r\nB\r\n");
  SetFileLayerMode(FileLayerMode::Plain);
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("PIPE.ORV"), FileMode::Input, 128); }), 0);
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Bytes(line), "A");
  EXPECT_EQ(LastReadRoom(), 128u);
}

TEST_F(FifoTest, AFifoReadToItsEndIsAtItsEnd) {
  Feed("A\r\nB");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("PIPE.ORV"), FileMode::Input, 128); }), 0);
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Bytes(line), "A");
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Bytes(line), "B");
  bool atEnd = false;
  ASSERT_EQ(ErrorOf([&] { atEnd = AtEndOfFile(1); }), 0);
  EXPECT_TRUE(atEnd);
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), 62);
}

TEST_F(FifoTest, AFifoLineTooLongIsRefused) {
  Feed(Repeat('d', 32751));
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("PIPE.ORV"), FileMode::Input, 128); }), 0);
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), 15);
}

// A character device keeps one byte per read (a terminal's line, a serial port): a line of zeros
// with no CR is too long after 32751 of them.
TEST_F(FileTest, ACharacterDeviceIsReadOneBytePerCall) {
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("/DEV/ZERO"), FileMode::Input, 128); }), 0);
  EXPECT_EQ(FindFileEntry(1)->kind, FileKind::SystemDevice);
  EXPECT_FALSE(FindFileEntry(1)->stream);
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), 15);
  EXPECT_EQ(LastReadRoom(), 1u);
}

}  // namespace
// The signals the program serves (a stop, a suspend, a resize) never run on the reader and
// writer threads of the fast layer: a suspend's handler reads the terminal, which must not race
// the program thread's own reads. A thread's own faults still reach it.
TEST_F(FileTest, TheFastLayersThreadsLeaveTheProgramsSignalsToItsThread) {
  SetFileLayerMode(FileLayerMode::Threaded);
  FastLayerSizes sizes = WithThreadsAtOnce({});
  sizes.readAhead = 256;
  sizes.processors = 4;  // a reader and a writer
  SetFastLayerSizes(sizes);
  std::string catalog;
  for (int i = 0; i < 200; ++i) catalog += std::string(99, 'x') + "\r\n";
  WriteFileBytes("CAT.ORV", catalog);
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  for (int i = 0; i < 100; ++i) {
    TextValue line;
    ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
    ASSERT_EQ(ErrorOf([&] { WriteText(2, line); WriteLineEnd(2); }), 0);
  }
  int helpers = 0;
  const std::string self = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line) && line.rfind("SigBlk:", 0) != 0) {
    }
    ASSERT_FALSE(line.empty()) << task.path();
    const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
    const auto isBlocked = [blocked](int signal) { return (blocked >> (signal - 1) & 1) != 0; };
    ++helpers;
    for (const int served : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
      EXPECT_TRUE(isBlocked(served)) << "signal " << served << " on thread " << task.path();
    }
    for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
      EXPECT_FALSE(isBlocked(own)) << "signal " << own << " on thread " << task.path();
    }
  }
  EXPECT_GE(helpers, 1) << "the threaded layer started no thread";
  CloseAllFiles();
}

}  // namespace typestik::testing
