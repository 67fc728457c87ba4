// Pipes on Windows: a named pipe as the source catalog, fed by a server thread of the test, and a
// pipe that a write waits for. A pipe is a stream read in loads as a disk file is; a wait for one
// ends at a stop; the output gathered before such a wait is in the file while it lasts.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/stops.h"
#include "core/termination.h"
#include "support/file_layer_mode.h"
#include "textfile/file_test_support.h"
#include "textfile/read_steps.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

// How the pipe's writer ends: it closes its end (the reader meets ERROR_BROKEN_PIPE), or it waits
// until everything is read and disconnects (ERROR_PIPE_NOT_CONNECTED).
enum class WriterEnd { Close, FlushAndDisconnect };

// The server end of a named pipe whose name the file layer opens as "\\.\pipe\<name>". Its thread
// waits for the client, writes the first bytes, then waits until told to go on (a writer that
// stalls) when `stallAfterFirst`, writes the rest and ends as asked.
class PipeServer {
 public:
  PipeServer(const std::string& first, const std::string& rest, WriterEnd end, bool stallAfterFirst,
             DWORD bufferSize = 64 * 1024)
      : name_("typestik-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(serial_++) + ".ORV") {
    const std::wstring path = L"\\\\.\\pipe\\" + std::wstring(name_.begin(), name_.end());
    pipe_ = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                             bufferSize, bufferSize, 0, nullptr);
    goOn_ = CreateEventW(nullptr, TRUE, stallAfterFirst ? FALSE : TRUE, nullptr);
    thread_ = std::thread([this, first, rest, end] {
      if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      Write(first);
      WaitForSingleObject(goOn_, 60000);
      Write(rest);
      if (end == WriterEnd::FlushAndDisconnect) {
        FlushFileBuffers(pipe_);
        DisconnectNamedPipe(pipe_);
      }
      ::CloseHandle(pipe_);
      pipe_ = INVALID_HANDLE_VALUE;
    });
  }
  ~PipeServer() {
    GoOn();
    if (thread_.joinable()) thread_.join();
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    ::CloseHandle(goOn_);
  }
  bool made() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // The name as typed into typestik: the pipe's folder, its name without the extension.
  std::string catalog() const { return "\\\\.\\pipe\\" + name_.substr(0, name_.size() - 4); }
  void GoOn() { SetEvent(goOn_); }

 private:
  void Write(const std::string& bytes) {
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  static inline int serial_ = 0;
  std::string name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE goOn_ = nullptr;
  std::thread thread_;
};

// A pipe is a stream read as a disk file is: in loads, the line feed after a CR skipped (also
// when it comes after a pause of the writer), the 26 ending the data, and every byte written
// before the writer's end read, however it ends.
TEST_F(FileTest, APipeIsReadInLoadsAsADiskFile) {
  struct Case {
    const char* name;
    std::string first, rest;
    bool stall;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"three records", "A\r\nB\r\nC", "", false,
       {NotAtEnd(), Line("A"), Line("B"), NotAtEnd(), Line("C"), AtEnd(), Fails(62)}},
      {"a pause between the CR and its LF", "A\r", "\nB\r\n", true,
       {Line("A"), Line("B"), AtEnd()}},
      {"the 26", "A\r\nB\rC\r\n\x1a", "D\r\n", false,
       {Line("A"), Line("B"), Line("C"), AtEnd(), Fails(62)}},
  };
  for (const WriterEnd end : {WriterEnd::Close, WriterEnd::FlushAndDisconnect}) {
    for (const FileLayerMode mode : {FileLayerMode::Plain, FileLayerMode::Threaded}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (end == WriterEnd::Close ? ", closed" : ", disconnected") +
                     (mode == FileLayerMode::Plain ? ", plain" : ", threaded"));
        SetFileLayerMode(mode);
        PipeServer server(c.first, c.rest, end, c.stall);
        ASSERT_TRUE(server.made());
        std::thread goOn;
        if (c.stall) goOn = std::thread([&] {
          std::this_thread::sleep_for(300ms);  // the pause that the case is about
          server.GoOn();
        });
        ASSERT_EQ(Open(1, server.catalog() + ".ORV", FileMode::Input), 0);
        EXPECT_EQ(FindFileEntry(1)->kind, FileKind::DiskFile);
        EXPECT_TRUE(FindFileEntry(1)->stream);
        ReadTheSteps(c.steps);
        EXPECT_EQ(CloseAllFiles(), 0);
        if (goOn.joinable()) goOn.join();
      }
    }
  }
}

// 200 KB through a pipe, written in one go: read whole and in loads, not one byte a call.
TEST_F(FileTest, ALargePipeCatalogIsReadWhole) {
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += std::string(98, static_cast<char>('a' + i % 26)) + "\r\n";
  PipeServer server(bytes, "", WriterEnd::Close, false, 4096);
  ASSERT_TRUE(server.made());
  ASSERT_EQ(Open(1, server.catalog() + ".ORV", FileMode::Input), 0);
  const auto started = std::chrono::steady_clock::now();
  int lines = 0;
  bool atEnd = false;
  while (ErrorOf([&] { atEnd = AtEndOfFile(1); }) == 0 && !atEnd) {
    TextValue line;
    ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
    ASSERT_EQ(Bytes(line), std::string(98, static_cast<char>('a' + lines % 26))) << lines;
    ++lines;
  }
  EXPECT_EQ(lines, 2000);
  std::cout << "200 KB through a pipe read in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started).count()
            << " ms\n";
}

// A read of a pipe that fails with ERROR_BAD_FORMAT, whose number is that of POSIX's EAGAIN,
// is a failure (error 51), not a pipe with nothing to read yet that is to be read again.
TEST_F(FileTest, APipeReadFailingWithTheNumberOfEagainIsAFailure) {
  for (const FileLayerMode mode : {FileLayerMode::Plain, FileLayerMode::Fast}) {
    SCOPED_TRACE(mode == FileLayerMode::Plain ? "plain" : "fast");
    SetFileLayerMode(mode);
    PipeServer server("A\r\nB\r\n", "", WriterEnd::Close, false);
    ASSERT_TRUE(server.made());
    ClearOsFaults();
    PlanOsFailure(OsCall::Read, 1, static_cast<OsFailure>(ERROR_BAD_FORMAT));
    int error = Open(1, server.catalog() + ".ORV", FileMode::Input);
    if (error == 0) error = ErrorOf([] { (void)ReadLine(1); });
    EXPECT_EQ(error, 51);
    ClearOsFaults();
    EXPECT_EQ(CloseAllFiles(), 0);
  }
}

// While the writer stalls, the records written so far are in NEW.ORV; a stop request (as the
// control handler raises it) then ends the wait and the program as a stop does.
TEST_F(FileTest, AStalledPipeHasTheOutputWrittenAndEndsAtAStop) {
  for (const FileLayerMode mode : {FileLayerMode::Fast, FileLayerMode::Threaded}) {
    SCOPED_TRACE(mode == FileLayerMode::Fast ? "fast" : "threaded");
    SetFileLayerMode(mode);
    PipeServer server("A\r\n", "B\r\n", WriterEnd::Close, true);
    ASSERT_TRUE(server.made());
    ASSERT_EQ(Open(1, server.catalog() + ".ORV", FileMode::Input), 0);
    ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
    TextValue line;
    ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
    ASSERT_EQ(ErrorOf([&] { WriteText(2, line); WriteLineEnd(2); }), 0);
    std::atomic<bool> waiting{true};
    std::atomic<bool> seen{false};
    std::thread watcher([&] {
      for (int i = 0; i < 500 && !seen.load(); ++i) {
        if (ReadFileBytes("NEW.ORV") == "A\r\n") seen.store(true);
        std::this_thread::sleep_for(10ms);
      }
      RaiseStopRequest();
      // A wait that the stop did not end would last for ever: the writer's going on ends it.
      for (int i = 0; i < 300 && waiting.load(); ++i) std::this_thread::sleep_for(10ms);
      server.GoOn();
    });
    bool ended = false;
    try {
      ErrorOf([&] { line = ReadLine(1); });
    } catch (const ProgramEnded&) {
      ended = true;
    }
    waiting.store(false);
    watcher.join();
    ForgetStopRequests();
    EXPECT_TRUE(seen.load()) << "NEW.ORV was empty while the pipe stalled";
    EXPECT_TRUE(ended) << "the stop left the read waiting";
    EXPECT_EQ(fileTable, nullptr);
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), "A\r\n");
    StartProgram();
  }
}

// A write to a pipe whose reader has stopped reading waits once the pipe is full; a stop request
// ends the wait, and the reader has every byte stored before it.
TEST_F(FileTest, AWriteWaitingForAFullPipeEndsAtAStop) {
  const std::wstring path =
      L"\\\\.\\pipe\\typestik-in-" + std::to_wstring(GetCurrentProcessId());
  HANDLE reader = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HostPath name;
  AppendToPath(name, "\\\\.\\pipe\\typestik-in-" + std::to_string(GetCurrentProcessId()));
  const OsResult opened = OpenExistingFile(name, FileAccess::Writing);
  ASSERT_TRUE(opened.ok()) << opened.failure;
  const auto handle = static_cast<OsHandle>(opened.value);
  std::atomic<bool> writing{true};
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    RaiseStopRequest();
    for (int i = 0; i < 300 && writing.load(); ++i) std::this_thread::sleep_for(10ms);
    if (writing.load()) ::CloseHandle(reader);  // ends the write that the stop did not
  });
  const std::string chunk(1000, 'w');
  std::int64_t stored = 0;
  OsResult written;
  for (int i = 0; i < 100000; ++i) {
    written = WriteBytes(handle, chunk.data(), chunk.size());
    if (!written.ok()) break;
    stored += written.value;
  }
  writing.store(false);
  stopper.join();
  ForgetStopRequests();
  EXPECT_EQ(written.failure, stoppedWhileWaiting);
  EXPECT_GT(stored, 0);
  std::string got;
  char buffer[4096];
  DWORD n = 0;
  DWORD available = 0;
  while (PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
         ReadFile(reader, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    got.append(buffer, n);
  }
  // The write that the stop ended may have stored a part of its bytes.
  EXPECT_GE(got.size(), static_cast<std::size_t>(stored));
  EXPECT_EQ(got, std::string(got.size(), 'w'));
  EXPECT_TRUE(CloseHandle(handle).ok());
  ::CloseHandle(reader);
}

}  // namespace
}  // namespace typestik::testing
