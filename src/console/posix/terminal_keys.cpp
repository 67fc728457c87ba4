// The terminal device's keyboard: the position report at start, reading and decoding what the
// terminal sends, and the key waits, which a stop request wakes at once.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/posix/terminal_device.h"
#include "console/posix/terminal_internals.h"
#include "core/posix/stops.h"

namespace typestik {

using namespace terminal;

namespace {

std::int64_t SteadyNanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The steady clock read in a signal handler: on Linux it is CLOCK_MONOTONIC.
std::int64_t SteadyNanosecondsFromSignal() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Counts the answers (ESC [ digits ; digits R) in bytes that arrive piece by piece.
struct AnswerCounter {
  int state = 0;  // 0 nothing, 1 Esc, 2 Esc [, 3 row digits, 4 semicolon, 5 column digits
  unsigned found = 0;

  void Feed(const std::uint8_t* bytes, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = bytes[i];
      const bool digit = b >= '0' && b <= '9';
      if (b == 0x1B) {
        state = 1;
      } else if (state == 1 && b == '[') {
        state = 2;
      } else if ((state == 2 || state == 3) && digit) {
        state = 3;
      } else if (state == 3 && b == ';') {
        state = 4;
      } else if ((state == 4 || state == 5) && digit) {
        state = 5;
      } else if (state == 5 && b == 'R') {
        ++found;
        state = 0;
      } else {
        state = 0;
      }
    }
  }
};

}  // namespace

// An answer that comes after the wait is over is recognised and dropped when it comes.
bool TerminalDevice::AskTerminalCursor(int& row, int& column, std::chrono::milliseconds wait) {
  decoder_.ExpectPositionReport();
  awaitingPosition_ = true;
  positionArrived_ = false;
  const Clock::time_point asked = Clock::now();
  answersDeadline_.store(SteadyNanoseconds(asked + slowAnswerWait));
  answersOut_.store(decoder_.positionReportsExpected());
  WriteNow("\x1b[6n");
  const Clock::time_point deadline = asked + wait;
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

void TerminalDevice::DrainAnswers() {
  if (!decoder_.expectingPositionReport() || gone_ || suspended_.load()) return;
  const Clock::time_point deadline{std::chrono::nanoseconds(answersDeadline_.load())};
  for (;;) {
    ReadInput(InputReading::WhileWaiting);
    const Clock::time_point now = Clock::now();
    if (!decoder_.expectingPositionReport() || gone_ || now >= deadline) break;
    pollfd in{inputFd_, POLLIN, 0};
    poll(&in, 1, PollTimeoutMs(deadline - now));
  }
  keys_.clear();
  if (!gone_) tcflush(inputFd_, TCIFLUSH);
}

void TerminalDevice::DrainAnswersFromSignal(bool keep) noexcept {
  const unsigned out = answersOut_.load();
  if (out == 0 || gone_.load()) return;
  const std::int64_t deadline = answersDeadline_.load();
  AnswerCounter counter;
  std::uint8_t discard[256];
  for (;;) {
    std::size_t length = drainedLength_.load();
    std::uint8_t* into = keep ? drained_ + length : discard;
    const std::size_t room = keep ? drainRoom - length : sizeof discard;
    if (room == 0) break;
    const ssize_t n = read(inputFd_, into, room);
    if (n > 0) {
      counter.Feed(into, static_cast<std::size_t>(n));
      if (keep) drainedLength_.store(length + static_cast<std::size_t>(n));
      if (counter.found >= out) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    const std::int64_t now = SteadyNanosecondsFromSignal();
    if (now >= deadline) break;
    pollfd in{inputFd_, POLLIN, 0};
    const std::int64_t leftMs = (deadline - now + 999'999) / 1'000'000;
    poll(&in, 1, static_cast<int>(std::min<std::int64_t>(leftMs, 60'000)));
  }
  if (!keep) tcflush(inputFd_, TCIFLUSH);
}

void TerminalDevice::TakeDrainedInput() {
  const std::size_t length = drainedLength_.exchange(0);
  if (length > 0) TakeInput(drained_, length);
}

// Taking keys, no more is read than the type-ahead has room for (a byte gives at most one key),
// so a burst that the line editor keeps up with is never cut. Waiting for something else (the
// clock, a slow file), everything the terminal has sent is read and the keys beyond the type-ahead
// dropped, so that its own buffer never fills and hides a stop key behind the keys before it.
void TerminalDevice::ReadInput(InputReading reading) {
  // Read from the background, the terminal would stop the program.
  if (gone_ || suspended_.load()) return;
  // While an answer is out a suspend may read the terminal for it: what it read comes before
  // what is read here, so the suspend waits while the terminal is read.
  const bool answersOut = decoder_.expectingPositionReport();
  sigset_t suspend;
  sigset_t before;
  if (answersOut) {
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigprocmask(SIG_BLOCK, &suspend, &before);
  }
  TakeDrainedInput();
  ReadTerminal(reading);
  if (answersOut) sigprocmask(SIG_SETMASK, &before, nullptr);
}

void TerminalDevice::ReadTerminal(InputReading reading) {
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

// Answers come in the order of their requests: the one that leaves none out answers the newest.
void TerminalDevice::Decode(const std::uint8_t* bytes, std::size_t count) {
  decoded_.clear();
  decoder_.Feed(bytes, count, decoded_);
  const DecodedInput* lastAnswer = nullptr;
  for (const DecodedInput& input : decoded_) {
    if (input.kind == DecodedInput::KeyPress) {
      if (keys_.size() < typeAheadLimit) keys_.push_back(input.key);
    } else {
      lastAnswer = &input;
    }
  }
  if (lastAnswer == nullptr) return;
  answersOut_.store(decoder_.positionReportsExpected());
  if (awaitingPosition_ && !decoder_.expectingPositionReport()) {
    positionArrived_ = true;
    answeredRow_ = lastAnswer->row;
    answeredColumn_ = lastAnswer->column;
  }
}

void TerminalDevice::ElapseDecoder() {
  const Clock::time_point now = Clock::now();
  decoder_.HoldReportPieces(decoder_.expectingPositionReport() && now < AnswersDeadline());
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
    // The pieces of an answer wait for the rest of it until its wait is over, then time out.
    if (decoder_.expectingPositionReport()) {
      const Clock::time_point now = Clock::now();
      const Clock::time_point deadline = AnswersDeadline();
      if (now < deadline) wait = wait ? std::min<std::chrono::nanoseconds>(*wait, deadline - now) : deadline - now;
    }
    if (!waitingBells_.empty()) {
      const std::uint64_t now = clock_.CyclesNow();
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

// An answer among what the terminal has sent is taken as one, not discarded with the keys: it
// is read first, and while one is out nothing of the terminal's input is thrown away unread.
void TerminalDevice::FlushKeys() {
  if (decoder_.expectingPositionReport()) ReadInput(InputReading::WhileWaiting);
  keys_.clear();
  decoder_.Reset();
  if (!gone_ && !suspended_.load() && !decoder_.expectingPositionReport()) tcflush(inputFd_, TCIFLUSH);
}

void TerminalDevice::WatchBreakKey(std::atomic<bool>& flag) {
  watchedFlag_ = &flag;
  ConsoleDevice::WatchBreakKey(flag);
}

}  // namespace typestik
