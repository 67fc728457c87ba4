// Waiting in tests for a condition rather than for a fixed time: the condition is checked every
// few milliseconds up to a bound, and a failure says what was awaited and for how long.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace typestik::testing {

// Until `condition` holds, `meanwhile` run between the checks (a short sleep when empty); a
// failure after `timeout`.
inline ::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& condition,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                          const std::function<void()>& meanwhile = {}) {
  const auto start = std::chrono::steady_clock::now();
  while (!condition()) {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= timeout) {
      return ::testing::AssertionFailure()
             << "waited " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms for "
             << what;
    }
    if (meanwhile) {
      meanwhile();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return ::testing::AssertionSuccess();
}

// Opens the FIFO `path` for writing once a reader has it open (the program under test, say),
// as a blocking writer; -1 when no reader came within `timeout`.
inline int OpenFifoOnceRead(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  int writer = -1;
  const bool opened = WaitFor("a reader of " + path, [&] {
    writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  }, timeout);
  if (opened) fcntl(writer, F_SETFL, 0);
  return writer;
}

// Whether the thread `thread` of this process sleeps in the kernel (state 'S'): waiting in a
// blocking call. The main thread's id is the process's.
inline bool ThreadAsleep(int thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace typestik::testing
