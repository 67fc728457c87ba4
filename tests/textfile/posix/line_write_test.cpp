// Writing to a FIFO, one that takes fewer bytes and one whose reader stops reading, and a real
// full disk made by a file-size limit in a forked child.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/stops.h"
#include "support/file_layer_mode.h"
#include "textfile/file_test_support.h"
#include "support/posix/wait_for.h"
#include "textfile/posix/process_support.h"

namespace typestik::testing {
namespace {

using WriteTest = FileTest;

// A FIFO is a stream: written at once, a short write as a full disk, as for a disk file that is
// not gathered.
TEST_F(WriteTest, AFifoThatTakesFewerBytesIsAFullDisk) {
  ASSERT_EQ(mkfifo("NEW.ORV", 0600), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    const int from = open("NEW.ORV", O_RDONLY);
    const int to = open("GOT", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char buffer[256];
    ssize_t got;
    while ((got = read(from, buffer, sizeof buffer)) > 0) {
      if (write(to, buffer, static_cast<std::size_t>(got)) != got) _exit(1);
    }
    _exit(0);
  }
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("new.orv"), FileMode::Output, 128); }), 0);
  EXPECT_EQ(FindFileEntry(2)->kind, FileKind::DiskFile);
  EXPECT_TRUE(FindFileEntry(2)->stream);
  EXPECT_EQ(FindFileEntry(2)->pending, nullptr);  // unbuffered, whatever the layer's mode
  EXPECT_EQ(ErrorOf([] { WriteText(2, Text("AB")); }), 0);
  PlanShortWrite(1, 1);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(2); }), 61);
  PlanShortWrite(1, 0);
  EXPECT_EQ(ErrorOf([] { WriteText(2, Text("C")); }), 61);
  EXPECT_EQ(ErrorOf([] { WriteText(2, Text("D")); }), 0);
  EXPECT_EQ(CloseAllFiles(), 0);
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(ReadFileBytes("GOT"), "AB\rD");
}

// A FIFO whose reader has stopped reading: once it is full a write waits, in every layer. A stop
// request ends the wait and the program as a stop does, every file closed, and the reader has
// every call written before it, whole. A reader that goes away instead fails the waiting write,
// as a write to a FIFO without a reader fails.
TEST_F(WriteTest, AWriteWaitingForAFullFifoEndsAtAStopOrWhenItsReaderGoes) {
  const std::string record(100, 'r');
  for (const FileLayerMode mode : {FileLayerMode::Plain, FileLayerMode::Fast, FileLayerMode::Threaded}) {
    for (const bool readerGoes : {false, true}) {
      SCOPED_TRACE(std::string(readerGoes ? "the reader goes, " : "a stop, ") +
                   (mode == FileLayerMode::Plain ? "plain" : mode == FileLayerMode::Fast ? "fast" : "threaded"));
      SetFileLayerMode(mode);
      std::filesystem::remove("NEW.ORV");
      ASSERT_EQ(mkfifo("NEW.ORV", 0600), 0);
      int reader = open("NEW.ORV", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
      std::atomic<bool> writing{true};
      std::atomic<bool> readerClosed{false};
      const auto closeReader = [&] {
        if (!readerClosed.exchange(true)) close(reader);
      };
      std::thread stopper([&] {
        // The FIFO full (to within a page: the writes need not fill its last one): the write waits.
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        EXPECT_TRUE(WaitFor("a full FIFO", [&] {
          int held = 0;
          return ioctl(reader, FIONREAD, &held) == 0 && held >= capacity - 4096;
        }));
        if (readerGoes) {
          closeReader();
          return;
        }
        RaiseStopRequest();
        // A write that the stop did not end would wait for ever: the reader's going ends it.
        for (int i = 0; i < 200 && writing.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (writing.load()) closeReader();
      });
      int written = 0;
      int error = 0;
      bool ended = false;
      try {
        while (error == 0 && written < 100000) {
          error = ErrorOf([&] { WriteText(2, Text(record)); });
          if (error == 0) ++written;
        }
      } catch (const ProgramEnded&) {
        ended = true;
      }
      writing.store(false);
      stopper.join();
      ForgetStopRequests();
      if (readerGoes) {
        EXPECT_FALSE(ended);
        EXPECT_EQ(error, 75);
        EXPECT_EQ(CloseAllFiles(), 0);
      } else {
        ASSERT_TRUE(ended) << "the stop left the write waiting";
        EXPECT_EQ(error, 0);
        EXPECT_EQ(fileTable, nullptr);
        ASSERT_FALSE(readerClosed.load());
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = read(reader, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
        closeReader();
        EXPECT_GT(written, 0);
        EXPECT_EQ(got.size(), static_cast<std::size_t>(written) * record.size());
        EXPECT_EQ(got, std::string(got.size(), 'r'));
        StartProgram();
      }
    }
  }
}

// A real full disk, made by a file-size limit in a child process: the write that crosses the
// limit stores what fits and the next one fails (EFBIG), which must arrive as error 61 with the
// location of the call that crossed, not as the SIGXFSZ that would kill the process.
TEST_F(WriteTest, AFileSizeLimitIsAFullDisk) {
  for (const FileLayerMode mode : {FileLayerMode::Plain, FileLayerMode::Fast}) {
    SCOPED_TRACE(mode == FileLayerMode::Plain ? "plain" : "fast");
    SetFileLayerMode(mode);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const int status = RunInChild([&] {
      const rlimit limit{1000, 1000};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
      ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
      errorTrap.trapTarget = 2;
      int failedRecord = 0;
      for (int record = 1; record <= 20 && failedRecord == 0; ++record) {
        try {
          currentLocation = 21;
          WriteText(2, Text(std::string(100, static_cast<char>('a' + record))));
          currentLocation = 22;
          WriteLineEnd(2);
        } catch (const TrapDiversion&) {
          failedRecord = record;
        }
      }
      try {
        currentLocation = 25;
        errorTrap.trapTarget = 1;
        SettlePendingOutput();
      } catch (const TrapDiversion&) {
      }
      const int values[3] = {errorTrap.lastError, static_cast<int>(errorTrap.errorLocation),
                             failedRecord};
      if (write(report[1], values, sizeof values) != sizeof values) _exit(98);
      _exit(0);
    });
    EXPECT_EQ(status, 0);
    int values[3] = {};
    ASSERT_EQ(read(report[0], values, sizeof values), static_cast<ssize_t>(sizeof values));
    close(report[0]);
    close(report[1]);
    EXPECT_EQ(values[0], 61);
    EXPECT_EQ(values[1], 21);  // record 10's text runs from byte 918 past the limit
    EXPECT_EQ(values[2], mode == FileLayerMode::Plain ? 10 : 0);
    const std::string file = ReadFileBytes("NEW.ORV");
    ASSERT_EQ(file.size(), 1000u);
    EXPECT_EQ(file.substr(918), std::string(82, 'a' + 10));
    EXPECT_EQ(file.substr(816, 102), std::string(100, 'a' + 9) + "\r\n");
  }
}

}  // namespace
}  // namespace typestik::testing
