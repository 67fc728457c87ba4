// A pseudo-terminal for running the terminal device in the test process: the device gets the
// slave side; a reader thread collects what it writes to the master side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace typestik {

class PtyPair {
 public:
  PtyPair(int rows, int columns);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const noexcept { return master_; }
  int slave() const noexcept { return slave_; }

  // Bytes as typed at the terminal's keyboard.
  void Type(std::string_view bytes);
  // The terminal answers the next cursor position request (ESC [ 6 n) with these bytes, as a
  // real one would once the request has reached it.
  void AnswerPositionRequest(std::string answer);
  // Everything the terminal has received so far once it has been quiet for a moment; cleared.
  std::string TakeOutput();
  // Waits (up to `timeout`) until the output received so far contains `needle`.
  bool WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The terminal goes away, as when its window is closed.
  void CloseMaster();

 private:
  void Read();

  int master_ = -1;
  int slave_ = -1;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string output_;
  std::string answer_;
  std::size_t searchedUpTo_ = 0;
  std::chrono::steady_clock::time_point lastArrival_;
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace typestik
