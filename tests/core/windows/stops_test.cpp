// The Windows host's stoppable wait and its watch of the console's input for the stop key: a
// VK_CANCEL key record written into the console's input, as a user's Ctrl+Break or another program
// puts it there, is seen by every stoppable wait and at a check point, and takes nothing but the
// records typed before it.
#include "core/windows/stops.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace typestik {
namespace {

using namespace std::chrono_literals;

INPUT_RECORD KeyRecord(WORD virtualKey, wchar_t character, bool down = true) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

INPUT_RECORD Letter(wchar_t c) {
  return KeyRecord(static_cast<WORD>(c), c);
}

// Ctrl+Break as Windows reports it (the character 3), and as a record without its character.
const INPUT_RECORD stopKey = KeyRecord(VK_CANCEL, 3);
const INPUT_RECORD stopKeyWithoutCharacter = KeyRecord(VK_CANCEL, 0);

// A console of the test's own where it runs without one (under CTest), made before any test can
// look at the console's input: the watch opens it once.
const bool consoleMade = [] {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (input != INVALID_HANDLE_VALUE) {
    CloseHandle(input);
    return false;
  }
  return AllocConsole() != FALSE;
}();

class ConsoleStopKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (input_ == INVALID_HANDLE_VALUE || !GetConsoleMode(input_, &mode)) {
      GTEST_SKIP() << "no console to write key records into (error " << GetLastError() << ")";
    }
    // Processed input off, as the console device has it: the character 3 that the stop key's
    // record carries would otherwise be a Ctrl+C event, which ends the process.
    modeBefore_ = mode;
    SetConsoleMode(input_, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
    FlushConsoleInputBuffer(input_);
    ForgetStopRequests();
  }
  void TearDown() override {
    if (input_ != INVALID_HANDLE_VALUE) {
      FlushConsoleInputBuffer(input_);
      SetConsoleMode(input_, modeBefore_);
      CloseHandle(input_);
    }
    ForgetStopRequests();
  }

  void Write(const std::vector<INPUT_RECORD>& records) {
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()),
                                   &written));
    ASSERT_EQ(written, records.size());
  }

  // The characters of the key presses that wait in the console's input, without taking them.
  std::string Waiting() {
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (!PeekConsoleInputW(input_, records, 64, &count)) return "(no look)";
    std::string keys;
    for (DWORD i = 0; i < count; ++i) {
      if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) {
        keys += static_cast<char>(records[i].Event.KeyEvent.uChar.UnicodeChar);
      }
    }
    return keys;
  }

  HANDLE input_ = INVALID_HANDLE_VALUE;
  DWORD modeBefore_ = 0;
};

// At a check point: the stop key is taken with the keys typed before it, and those after it stay
// for the console's reader; a key released, or no stop key at all, leaves everything.
TEST_F(ConsoleStopKeyTest, ACheckPointTakesTheStopKeyAndOnlyTheKeysBeforeIt) {
  struct Case {
    const char* name;
    std::vector<INPUT_RECORD> records;
    bool stops;
    std::string left;
  };
  const Case cases[] = {
      {"keys around the stop key", {Letter(L'a'), Letter(L'b'), stopKey, Letter(L'c')}, true, "c"},
      {"the stop key without its character", {stopKeyWithoutCharacter, Letter(L'd')}, true, "d"},
      {"no stop key", {Letter(L'e'), Letter(L'f')}, false, "ef"},
      {"the stop key released", {KeyRecord(VK_CANCEL, 3, false), Letter(L'g')}, false, "g"},
      {"nothing typed", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlushConsoleInputBuffer(input_);
    ForgetStopRequests();
    if (!c.records.empty()) Write(c.records);
    ReadWatchedInput();
    EXPECT_EQ(StopRequestPending(), c.stops);
    EXPECT_EQ(Waiting(), c.left) << "the keys left in the console's input differ";
  }
}

// The stoppable wait for a handle (a transfer's end): what ends it, and how.
TEST_F(ConsoleStopKeyTest, AWaitForAHandleEndsAtItsHandleAStopTheStopKeyOrItsTime) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  struct Case {
    const char* name;
    int timeoutMs;
    // What happens 100 ms into the wait, on another thread.
    enum { Nothing, Signal, StopRequest, StopKey, Letter } meanwhile;
    WaitEnd expected;
  };
  const Case cases[] = {
      {"the handle signalled", -1, Case::Signal, WaitEnd::Ready},
      {"a stop request at the control handler", -1, Case::StopRequest, WaitEnd::Stopped},
      {"the stop key typed", -1, Case::StopKey, WaitEnd::Stopped},
      {"a key typed, then the time runs out", 400, Case::Letter, WaitEnd::TimedOut},
      {"the time runs out", 300, Case::Nothing, WaitEnd::TimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlushConsoleInputBuffer(input_);
    ForgetStopRequests();
    ResetEvent(event);
    std::thread meanwhile([&] {
      std::this_thread::sleep_for(100ms);
      switch (c.meanwhile) {
        case Case::Signal:
          SetEvent(event);
          break;
        case Case::StopRequest:
          RaiseStopRequest();
          break;
        case Case::StopKey:
          Write({stopKey});
          break;
        case Case::Letter:
          Write({Letter(L'x')});
          break;
        case Case::Nothing:
          break;
      }
    });
    const auto started = std::chrono::steady_clock::now();
    const WaitEnd end = WaitForHandle(event, c.timeoutMs);
    const auto waited = std::chrono::steady_clock::now() - started;
    meanwhile.join();
    EXPECT_EQ(end, c.expected);
    EXPECT_EQ(StopRequestPending(), c.expected == WaitEnd::Stopped);
    if (c.expected == WaitEnd::TimedOut) {
      EXPECT_GE(waited, std::chrono::milliseconds(c.timeoutMs - 20));
      // A key that stays for the console's reader is left where it is.
      EXPECT_EQ(Waiting(), c.meanwhile == Case::Letter ? "x" : "");
    } else {
      EXPECT_GE(waited, 80ms) << "the wait ended before anything happened";
    }
  }
  CloseHandle(event);
}

// A stop already pending, or the stop key already typed, ends a wait and a pause at once.
TEST_F(ConsoleStopKeyTest, AStopAlreadyThereEndsAWaitAndAPauseAtOnce) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "the stop key typed before" : "a stop request pending");
    for (const bool pause : {false, true}) {
      ForgetStopRequests();
      if (typed) {
        Write({Letter(L'a'), stopKey});
      } else {
        RaiseStopRequest();
      }
      const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      const auto started = std::chrono::steady_clock::now();
      const WaitEnd end = pause ? PauseUnlessStopped(10000) : WaitForHandle(never, 10000);
      EXPECT_EQ(end, WaitEnd::Stopped) << (pause ? "a pause" : "a wait");
      EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
      EXPECT_EQ(Waiting(), "");
      CloseHandle(never);
    }
  }
}

TEST(PauseTest, APauseLastsItsTimeWhenNothingStopsIt) {
  ForgetStopRequests();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(PauseUnlessStopped(200), WaitEnd::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 180ms);
}

}  // namespace
}  // namespace typestik
