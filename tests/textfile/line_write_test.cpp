// Writing texts and line ends: the bytes that reach the file, the errors, short writes, and how a
// failure of gathered output is traced back to the call that plain writes would have failed in.
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "posix_process_support.h"
#include "support/case_names.h"
#include "support/same_bytes.h"
#include "core/host_signals.h"
#include "textfile/system_failures.h"

namespace typestik::testing {
namespace {

using test_support::PrintTo;  // cases print as their names

struct LayerCase {
  const char* name;
  FileLayerMode mode;
  FastLayerSizes sizes;
};

const LayerCase layerCases[] = {
    {"plain", FileLayerMode::Plain, {}},
    {"fast", FileLayerMode::Fast, {}},
    {"fast7", FileLayerMode::Fast, {128, 7, 8 * 1024}},  // hands over every few bytes
    {"fast3calls", FileLayerMode::Fast, {128, 256 * 1024, 3}},
};

class LineWriteTest : public FileTest, public ::testing::WithParamInterface<LayerCase> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    SetFileLayerMode(GetParam().mode);
    SetFastLayerSizes(GetParam().sizes);
    ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  }
};

TEST_P(LineWriteTest, TheFileGrowsByExactlyTheBytesOfEachCall) {
  const std::string hundred(100, 'h');
  const std::string special("a\x1a" "b\rc\nd\0e", 9);
  ASSERT_EQ(ErrorOf([&] {
              WriteText(2, Text("ABC"));
              WriteLineEnd(2);
              WriteText(2, Text(hundred));
              WriteLineEnd(2);
              WriteText(2, TextValue{});
              WriteLineEnd(2);
              WriteText(2, Text(special));
              WriteText(2, Text(std::string(32750, 'z')));  // no line end is put into it
            }),
            0);
  SettlePendingOutput();  // what the console does before it shows anything
  const std::string expected =
      "ABC\r\n" + hundred + "\r\n" + "\r\n" + special + std::string(32750, 'z');
  EXPECT_SAME_BYTES(expected, ReadFileBytes("NEW.ORV"));
  ASSERT_EQ(CloseAllFiles(), 0);
  EXPECT_SAME_BYTES(expected, ReadFileBytes("NEW.ORV"));  // closing adds nothing: no 26
}

TEST_P(LineWriteTest, NothingWrittenLeavesAnEmptyFile) {
  ASSERT_EQ(CloseAllFiles(), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
}

TEST_P(LineWriteTest, WrongNumbersAndDirections) {
  WriteFileBytes("CAT.ORV", "A\r\n");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  EXPECT_EQ(ErrorOf([] { WriteText(1, Text("X")); }), 54);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(1); }), 54);
  EXPECT_EQ(ErrorOf([] { WriteText(9, Text("X")); }), 52);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(9); }), 52);
  EXPECT_EQ(ErrorOf([] { WriteText(9, TextValue{}); }), 52);
  ASSERT_EQ(CloseAllFiles(), 0);
  EXPECT_EQ(ReadFileBytes("CAT.ORV"), "A\r\n");
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
}

INSTANTIATE_TEST_SUITE_P(Layers, LineWriteTest, ::testing::ValuesIn(layerCases),
                         [](const auto& info) { return std::string(info.param.name); });

using WriteTest = FileTest;

TEST_F(WriteTest, NamedOutputDevices) {
  ASSERT_EQ(ErrorOf([] { OpenFile(3, Text("NULL:"), FileMode::Output, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(4, Text("SCRN:"), FileMode::Output, 128); }), 0);
  EXPECT_EQ(ErrorOf([] { WriteText(3, Text("gone")); }), 0);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(3); }), 0);
  // Nothing stands behind the screen name on this host: a device that takes no byte.
  EXPECT_EQ(ErrorOf([] { WriteText(4, TextValue{}); }), 0);
  EXPECT_EQ(ErrorOf([] { WriteText(4, Text("x")); }), 57);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(4); }), 57);
  EXPECT_EQ(OsCallCount(OsCall::Write), 0u);
}

TEST_F(WriteTest, PlainWritesAreOneCallEachAndAShortOneIsDiskFull) {
  SetFileLayerMode(FileLayerMode::Plain);
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  ASSERT_EQ(ErrorOf([] {
              WriteText(2, Text("AB"));
              WriteText(2, TextValue{});  // a write of zero bytes, which changes nothing
              WriteLineEnd(2);
            }),
            0);
  EXPECT_EQ(OsCallCount(OsCall::Write), 3u);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "AB\r\n");  // in the system's hands at once
  PlanShortWrite(1, 3);
  EXPECT_EQ(ErrorOf([] { WriteText(2, Text("CDEFG")); }), 61);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "AB\r\nCDE");  // what fitted stays, no line end after it
  PlanShortWrite(1, 1);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(2); }), 61);
  PlanShortWrite(1, 0);
  EXPECT_EQ(ErrorOf([] { WriteText(2, Text("H")); }), 61);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "AB\r\nCDE\r");
  EXPECT_NE(FindFileEntry(2), nullptr);  // the entry stays open after a failure
}

TEST_F(WriteTest, WriteFailuresMapThroughTheTable) {
  for (const FileLayerMode mode : {FileLayerMode::Plain, FileLayerMode::Fast}) {
    SetFileLayerMode(mode);
    ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
    for (const int failure : {EIO, ENOSPC, EDQUOT, EFBIG, EROFS, EBADF, EPROTO}) {
      PlanOsFailure(OsCall::Write, 1, failure);
      const int error = ErrorOf([] {
        WriteText(2, Text("X"));
        SettlePendingOutput();
      });
      EXPECT_EQ(error, static_cast<int>(SystemFailureError(failure, FailedCall::Write)));
    }
    CloseFile(2);
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
  }
}

// Four calls, as two records of the pass make them, handed to the system at once by a settle that
// runs under another location and trap target, with the writes giving the outcomes listed.
struct GatherCase {
  const char* name;
  std::vector<std::pair<int, std::size_t>> writes;  // {failure, 0} or {0, bytes stored}
  int error;
  std::uint32_t location;
  std::string file;
};

class GatherFailureTest : public FileTest, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(GatherFailureTest, AFailureBelongsToTheCallHoldingTheFirstByteNotStored) {
  const GatherCase& c = GetParam();
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  errorTrap.trapTarget = 2;
  currentLocation = 21;
  WriteText(2, Text("ABCDE"));
  currentLocation = 22;
  WriteLineEnd(2);
  currentLocation = 31;
  WriteText(2, Text("FG"));
  currentLocation = 32;
  WriteLineEnd(2);
  EXPECT_EQ(OsCallCount(OsCall::Write), 0u);
  std::uint64_t use = 1;
  for (const auto& [failure, stored] : c.writes) {
    if (failure != 0) {
      PlanOsFailure(OsCall::Write, use++, failure);
    } else {
      PlanShortWrite(use++, stored);
    }
  }
  errorTrap.trapTarget = 1;
  currentLocation = 16;
  TrapLabel divertedTo = noTrapTarget;
  try {
    SettlePendingOutput();
  } catch (const TrapDiversion& diversion) {
    divertedTo = diversion.target;
  }
  EXPECT_EQ(errorTrap.lastError, c.error);
  if (c.error != 0) {
    EXPECT_EQ(divertedTo, 2);  // the trap target of the failing call's time
    EXPECT_EQ(errorTrap.errorLocation, c.location);
    EXPECT_TRUE(FindFileEntry(2)->writeFailed);
  }
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), c.file);
  // Whatever came after the failing call is dropped; later calls are gathered afresh.
  ArmTestTrap();
  WriteText(2, Text("Z"));
  SettlePendingOutput();
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), c.file + "Z");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, GatherFailureTest,
    ::testing::Values(
        GatherCase{"all_stored", {}, 0, 0, "ABCDE\r\nFG\r\n"},
        GatherCase{"short_inside_the_first_text", {{0, 2}}, 61, 21, "AB"},
        GatherCase{"short_at_the_line_end_then_full", {{0, 5}, {ENOSPC, 0}}, 61, 22, "ABCDE"},
        GatherCase{"short_at_the_line_end_then_a_media_error", {{0, 5}, {EIO, 0}}, 72, 22,
                   "ABCDE"},
        GatherCase{"short_between_cr_and_lf", {{0, 6}}, 61, 22, "ABCDE\r"},
        GatherCase{"short_at_a_record_edge_then_short_inside", {{0, 7}, {0, 1}}, 61, 31,
                   "ABCDE\r\nF"},
        GatherCase{"short_at_a_record_edge_then_nothing", {{0, 7}, {0, 0}}, 61, 31, "ABCDE\r\n"},
        GatherCase{"short_at_a_record_edge_then_the_rest", {{0, 7}}, 0, 0, "ABCDE\r\nFG\r\n"},
        GatherCase{"short_at_each_edge_then_the_rest", {{0, 5}, {0, 2}, {0, 2}}, 0, 0,
                   "ABCDE\r\nFG\r\n"},
        GatherCase{"first_write_fails", {{EROFS, 0}}, 70, 21, ""},
        GatherCase{"nothing_stored", {{0, 0}}, 61, 21, ""},
        GatherCase{"last_byte_not_stored", {{0, 10}}, 61, 32, "ABCDE\r\nFG\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTest, AFullBufferIsHandedOverInsideALaterCallWhichIsThenDropped) {
  SetFastLayerSizes({128, 8, 8 * 1024});
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  errorTrap.trapTarget = 2;
  currentLocation = 21;
  WriteText(2, Text("ABCDEF"));  // gathered: 6 of 8 bytes
  currentLocation = 22;
  WriteLineEnd(2);  // 8 of 8
  PlanShortWrite(1, 4);
  currentLocation = 21;
  errorTrap.trapTarget = 1;
  EXPECT_THROW(WriteText(2, Text("GHI")), TrapDiversion);  // hands over 8 bytes: 4 stored
  EXPECT_EQ(errorTrap.lastError, 61);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "ABCD");  // GHI was never made
  // A call larger than the whole buffer goes to the system at once, after what is gathered.
  ArmTestTrap();
  WriteText(2, Text("xy"));
  WriteText(2, Text("0123456789"));
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "ABCDxy0123456789");
}

TEST_F(WriteTest, ErrorsRaisedWhileOutputIsGatheredComeAfterTheFailureOfThatOutput) {
  // A read error raised later is preceded by the failure of a write made earlier, as it would
  // have been with plain writes, which fail at once.
  WriteFileBytes("CAT.ORV", "");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  errorTrap.trapTarget = 2;
  currentLocation = 21;
  WriteText(2, Text("record"));
  PlanDiskFullAt(3);
  errorTrap.trapTarget = 1;
  currentLocation = 17;
  TrapLabel divertedTo = noTrapTarget;
  try {
    ReadLine(1);
  } catch (const TrapDiversion& diversion) {
    divertedTo = diversion.target;
  }
  EXPECT_EQ(divertedTo, 2);
  EXPECT_EQ(errorTrap.lastError, 61);
  EXPECT_EQ(errorTrap.errorLocation, 21u);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "rec");
}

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
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
