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

// The answer may come after keys typed before it; those are kept, in order, for the line editor.
// A terminal that does not answer in time leaves the cursor taken to be at the start of the last
// row; an answer that comes later still is recognised and dropped.
void TerminalDevice::AskCursorPosition() {
  decoder_.ExpectPositionReport();
  WriteNow("\x1b[6n");
  const Clock::time_point deadline = Clock::now() + environment_.positionWait;
  while (!positionReported_ && !gone_ && keys_.size() < keysKeptBeforeAnswer) {
    ReadInput();
    if (positionReported_) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline || StopRequestPending()) break;
    const int wakeFd = WakeDescriptor();
    pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    poll(fds, wakeFd >= 0 ? 2 : 1, PollTimeoutMs(deadline - now));
  }
  ElapseDecoder();
  if (!positionReported_) {
    foundRow_ = rows_;
    foundColumn_ = 1;
  }
  cursorRow_.store(foundRow_);
  cursorColumn_.store(foundColumn_);
}

void TerminalDevice::ReadInput() {
  if (gone_) return;
  std::uint8_t buffer[readChunk];
  for (;;) {
    const ssize_t n = read(inputFd_, buffer, sizeof buffer);
    if (n > 0) {
      ElapseDecoder();
      Decode(buffer, static_cast<std::size_t>(n));
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Lose();  // end of input or an error: the terminal has hung up
    return;
  }
}

void TerminalDevice::Decode(const std::uint8_t* bytes, std::size_t count) {
  decoded_.clear();
  decoder_.Feed(bytes, count, decoded_);
  for (const DecodedInput& input : decoded_) {
    if (input.kind == DecodedInput::KeyPress) {
      keys_.push_back(input.key);
    } else if (!positionReported_) {
      positionReported_ = true;
      foundRow_ = static_cast<std::uint8_t>(std::clamp<int>(input.row, 1, rows_));
      // A cursor beyond the columns the console uses stands at the last of them.
      foundColumn_ = static_cast<std::uint8_t>(std::clamp<int>(input.column, 1, columns_));
    }
  }
}

void TerminalDevice::ElapseDecoder() {
  const Clock::time_point now = Clock::now();
  decoded_.clear();
  decoder_.Elapse(now - decoderTime_, decoded_);
  decoderTime_ = now;
  for (const DecodedInput& input : decoded_) {
    if (input.kind == DecodedInput::KeyPress) keys_.push_back(input.key);
  }
}

bool TerminalDevice::PollKey() {
  RetakeScreenIfResumed();
  if (!output_.empty()) FlushDisplay();
  SendDueBells();
  if (keys_.empty()) {
    ReadInput();
    ElapseDecoder();
  }
  return !keys_.empty();
}

std::optional<Key> TerminalDevice::ReadKey() {
  for (;;) {
    RetakeScreenIfResumed();
    if (!output_.empty()) FlushDisplay();
    SendDueBells();
    if (!keys_.empty()) {
      const Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    if (StopRequestPending()) return std::nullopt;
    if (gone_) {
      // No key will ever come: every wait on a lost terminal is a stop request.
      RaiseStopRequest();
      return std::nullopt;
    }
    ReadInput();
    ElapseDecoder();
    if (!keys_.empty() || gone_) continue;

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
    pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, PollTimeoutMs(wait));
    if (ready < 0 && errno != EINTR) Lose();
    if (ready > 0 && (fds[0].revents & POLLNVAL) != 0) Lose();
    if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) DrainWake();
  }
}

void TerminalDevice::FlushKeys() {
  keys_.clear();
  decoder_.Reset();
  if (!gone_) tcflush(inputFd_, TCIFLUSH);
}

void TerminalDevice::WatchBreakKey(std::atomic<bool>& flag) {
  watchedFlag_ = &flag;
  WatchStopRequests(&flag);
}

}  // namespace typestik
