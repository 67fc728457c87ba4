// The progress of a script-mode run on standard error, as dd's status=progress and pv show it:
// the bytes of the source read so far, the time, the rate and, when the source's size is known,
// how much is done and the time left. On a terminal the line is rewritten in place every second;
// elsewhere (a log file, a pipe) each second's line is a line of its own. A last line tells the
// whole when the run ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace typestik {

// What one line says, from the figures of the moment.
struct ProgressFigures {
  std::uint64_t bytes = 0;
  std::int64_t size = -1;  // -1: not known
  std::chrono::steady_clock::duration elapsed{};
  bool last = false;  // the run has ended: no time left to tell
};
std::string ProgressLine(const ProgressFigures& figures);

// Shows the progress from its construction to its destruction, on a thread of its own that only
// reads the file layer's figures (file_table.h) and writes standard error.
class ProgressDisplay {
 public:
  ProgressDisplay();
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

 private:
  void Run();
  void Show(bool last);

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool inPlace_ = false;             // standard error is a terminal
  std::size_t shownLength_ = 0;      // of the line now on the terminal
  std::mutex mutex_;
  std::condition_variable ended_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace typestik
