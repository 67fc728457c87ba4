/*
 * Opens a pseudo-terminal and drains its master side on a background thread, which appends what
 * arrives to output_ and signals arrived_. Callers wait on or take that output under mutex_, which
 * also guards the pending answer. When an answer is set, the reader thread itself types it once
 * the cursor position request shows up.
 */
#include "pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace typestik {

PtyPair::PtyPair(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  lastArrival_ = std::chrono::steady_clock::now();
  reader_ = std::thread([this] { Read(); });
}

PtyPair::~PtyPair() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The reader polls and reads master_, so it must have ended before the descriptors are closed.
  reader_.join();
  if (master_ >= 0) close(master_);
  close(slave_);
}

void PtyPair::Read() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_ || master_ < 0) return;
    }
    pollfd p{master_, POLLIN, 0};
    // Polling without the lock lets callers in, and the 20 ms limit bounds how long a stop goes
    // unnoticed.
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    std::lock_guard lock(mutex_);
    if (master_ < 0) return;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      if ((p.revents & POLLHUP) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    lastArrival_ = std::chrono::steady_clock::now();
    if (!answer_.empty()) {
      const std::size_t request = output_.find("\x1b[6n", searchedUpTo_);
      if (request != std::string::npos) {
        // Type takes no lock, so it can be called here with mutex_ held.
        Type(answer_);
        answer_.clear();
      }
      // The request is 4 bytes, so up to 3 may already be here: with "ESC [ 6" ending 10 bytes,
      // the next search starts at 7.
      searchedUpTo_ = output_.size() >= 3 ? output_.size() - 3 : 0;
    }
    arrived_.notify_all();
  }
}

void PtyPair::Type(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n <= 0) throw std::runtime_error("typing into the pty");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyPair::AnswerPositionRequest(std::string answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
  searchedUpTo_ = output_.size();
}

std::string PtyPair::TakeOutput() {
  using namespace std::chrono;
  std::unique_lock lock(mutex_);
  const auto called = steady_clock::now();
  // Quiet counts from the later of the last arrival and this call, so even long-idle output takes
  // at least 60 ms.
  while (steady_clock::now() - std::max(lastArrival_, called) < milliseconds(60)) {
    arrived_.wait_for(lock, milliseconds(20));
  }
  std::string taken;
  taken.swap(output_);
  searchedUpTo_ = 0;
  return taken;
}

bool PtyPair::WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return output_.find(needle) != std::string::npos; });
}

void PtyPair::CloseMaster() {
  std::lock_guard lock(mutex_);
  close(master_);
  master_ = -1;
}

}  // namespace typestik
