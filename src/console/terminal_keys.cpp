// The terminal device's keyboard: the position report at start, reading and decoding what the
// terminal sends, and the key waits, which a stop request wakes at once.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/terminal_device.h"
#include "console/terminal_internals.h"
#include "core/host_signals.h"

namespace typestik {

using namespace terminal;

// An answer that comes after the wait is over is recognised and dropped.
bool TerminalDevice::AskTerminalCursor(int& row, int& column) {
  decoder_.ExpectPositionReport();
  awaitingPosition_ = true;
  positionArrived_ = false;
  WriteNow("\x1b[6n");
  const Clock::time_point deadline = Clock::now() + environment_.positionWait;
  while (!positionArrived_ && !gone_ && keys_.size() < typeAheadLimit) {
    ReadInput();
    if (positionArrived_) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline || StopRequestPending()) break;
    const int wakeFd = WakeDescriptor();
    pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    poll(fds, wakeFd >= 0 ? 2 : 1, PollTimeoutMs(deadline - now));
    if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) DrainWake();
  }
  ElapseDecoder();
  awaitingPosition_ = false;
  row = answeredRow_;
  column = answeredColumn_;
  return positionArrived_;
}

// Taking keys, no more is read than the type-ahead has room for (a byte gives at most one key),
// so a burst that the line editor keeps up with is never cut. Waiting for something else (the
// clock, a slow file), everything the terminal has sent is read and the keys beyond the type-ahead
// dropped, so that its own buffer never fills and hides a stop key behind the keys before it.
void TerminalDevice::ReadInput(InputReading reading) {
  // Read from the background, the terminal would stop the program.
  if (gone_ || suspended_.load()) return;
  std::uint8_t buffer[readChunk];
  for (int chunk = 0; chunk < chunksPerReading; ++chunk) {
    std::size_t wanted = sizeof buffer;
    if (reading == InputReading::ForKeys) {
      if (keys_.size() >= typeAheadLimit) return;
      wanted = std::min(wanted, typeAheadLimit - keys_.size());
    }
    const ssize_t n = read(inputFd_, buffer, wanted);
    if (n > 0) {
      TakeInput(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < wanted) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Lose();  // end of input or an error: the terminal has hung up
    return;
  }
}

// The stop key acts the moment it is read, whatever was typed before it, and never reaches the
// type-ahead.
void TerminalDevice::TakeInput(std::uint8_t* bytes, std::size_t count) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == quitCharacter) {
      RaiseStopRequest();
    } else {
      bytes[kept++] = bytes[i];
    }
  }
  ElapseDecoder();
  Decode(bytes, kept);
}

void TerminalDevice::Decode(const std::uint8_t* bytes, std::size_t count) {
  decoded_.clear();
  decoder_.Feed(bytes, count, decoded_);
  for (const DecodedInput& input : decoded_) {
    if (input.kind == DecodedInput::KeyPress) {
      if (keys_.size() < typeAheadLimit) keys_.push_back(input.key);
    } else if (awaitingPosition_) {
      positionArrived_ = true;
      answeredRow_ = input.row;
      answeredColumn_ = input.column;
    }
  }
}

void TerminalDevice::ElapseDecoder() {
  const Clock::time_point now = Clock::now();
  decoded_.clear();
  decoder_.Elapse(now - decoderTime_, decoded_);
  decoderTime_ = now;
  for (const DecodedInput& input : decoded_) {
    if (input.kind == DecodedInput::KeyPress && keys_.size() < typeAheadLimit) keys_.push_back(input.key);
  }
}

bool TerminalDevice::PollKey() {
  if (!output_.empty()) FlushDisplay();
  SendDueBells();
  ReadInput();
  ElapseDecoder();
  return !keys_.empty();
}

std::optional<Key> TerminalDevice::ReadKey() {
  for (;;) {
    if (!output_.empty()) FlushDisplay();
    SendDueBells();
    // The terminal is read before a key is taken, so a stop key typed behind others acts first.
    ReadInput();
    ElapseDecoder();
    if (StopRequestPending()) return std::nullopt;
    if (!keys_.empty()) {
      const Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    if (gone_) {
      // No key will ever come: every wait on a lost terminal is a stop request.
      RaiseStopRequest();
      return std::nullopt;
    }
    // Resumed in the foreground: the console asks where the cursor now is and sets the screen up
    // at once, not only at the next key.
    if (resumePending.load() && !givenBack_ && !suspended_.load()) return std::nullopt;

    std::optional<std::chrono::nanoseconds> wait = decoder_.TimeUntilTimeout();
    if (!waitingBells_.empty()) {
      const std::uint64_t now = CyclesNow();
      const std::uint64_t due = waitingBells_.front();
      const auto untilBell = NanosecondsFromCycles(due > now ? due - now : 0);
      wait = wait ? std::min(*wait, untilBell) : untilBell;
    }
    // Without a wake-up pipe a stop is noticed within a tenth of a second all the same.
    const int wakeFd = WakeDescriptor();
    if (wakeFd < 0) wait = wait ? std::min(*wait, std::chrono::nanoseconds(100'000'000)) : std::chrono::nanoseconds(100'000'000);
    // A terminal that is another job's is not read: only a wake-up ends the wait.
    pollfd fds[2] = {{suspended_.load() ? -1 : inputFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, PollTimeoutMs(wait));
    if (ready < 0 && errno != EINTR) Lose();
    if (ready > 0 && (fds[0].revents & POLLNVAL) != 0) Lose();
    if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) DrainWake();
  }
}

void TerminalDevice::FlushKeys() {
  keys_.clear();
  decoder_.Reset();
  if (!gone_ && !suspended_.load()) tcflush(inputFd_, TCIFLUSH);
}

void TerminalDevice::WatchBreakKey(std::atomic<bool>& flag) {
  watchedFlag_ = &flag;
  WatchStopRequests(&flag);
}

}  // namespace typestik
