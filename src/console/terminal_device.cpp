// The host terminal as the PC's display, keyboard, speaker and clock.
//
// Everything this file sends to the terminal:
//
//   ESC [ 6 n               asks for the cursor position (once, at start); the answer is
//                           ESC [ row ; column R
//   ESC [ 1 ; b r           makes rows 1 to b (the text window, all but the last row) the
//                           scroll region; at start, and again after a resume
//   ESC [ r                 gives the whole screen back as the scroll region (the end)
//   ESC [ row ; column H    places the cursor: before each row of cells, before a scroll, for
//                           the visible cursor
//   ESC [ 0 m               normal rendition: attribute 7, the only one this system writes;
//                           also at the end
//   ESC [ 0 ; 1 ; 5 ; 3f ; 4b m
//                           another PC attribute (intensity, blink, foreground, background)
//   LF                      sent with the cursor on the window's last row: scrolls the window
//                           up one row, leaving the last row of the screen alone
//   ESC [ 2 K               blanks the row: the scroll of a window of one row (a terminal of
//                           two rows), which cannot be a scroll region
//   ESC [ ? 25 l            hides the cursor (while cells are written)
//   ESC [ ? 25 h            shows the cursor (after, and at the end)
//   BEL                     the warning tone, when a tone begins
//   ESC [ 10 ; 800 ]        Linux console only: bell pitch 800 Hz and length 247 ms while
//   ESC [ 11 ; 247 ]        the program runs;
//   ESC [ 10 ]  ESC [ 11 ]  back to the console's defaults at the end
//   CAN                     first byte of the restore after a crash: cancels a sequence that the
//                           crash may have cut in half
//   UTF-8 glyphs            every byte of a text as its code page 437 glyph; with a locale that
//                           is not UTF-8, bytes 32 to 126 as they are and "?" for the rest
//
// No byte of a text is ever sent as a control.
#include "console/terminal_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "core/code_page_437.h"

namespace typestik {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::uint8_t quitCharacter = 0x1C;  // Ctrl+Backslash: the stop key
constexpr std::size_t readChunk = 4096;
// Keys read ahead of the line editor (before the position answer, during a beep) are kept up to
// this many; the rest wait in the terminal's own buffer. A position answer not yet come by then
// is not waited for any longer (it is recognised and dropped when it comes).
constexpr std::size_t keysKeptBeforeAnswer = 4096;
constexpr std::size_t maxWaitingBells = 16;
constexpr int writeWaitAfterStopMs = 1000;

// --- what the signal handlers share with the device

std::atomic<TerminalDevice*> activeTerminal{nullptr};
std::atomic<std::atomic<bool>*> watchedStopFlag{nullptr};
std::atomic<bool> stopBeforeWatch{false};
std::atomic<bool> hungUp{false};
std::atomic<bool> resumePending{false};
std::atomic<int> wakeFd{-1};

struct SavedAction {
  int signal;
  struct sigaction action;
};
SavedAction savedActions[16];
int savedActionCount = 0;
bool altStackInstalled = false;
alignas(16) char altStack[64 * 1024];

void Wake() noexcept {
  const int fd = wakeFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
}

void RaiseStop() noexcept {
  if (std::atomic<bool>* flag = watchedStopFlag.load()) {
    flag->store(true);
  } else {
    stopBeforeWatch.store(true);
  }
  Wake();
}

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGHUP) hungUp.store(true);
  RaiseStop();
  errno = savedErrno;
}

const struct sigaction* SavedActionOf(int signal) {
  for (int i = 0; i < savedActionCount; ++i) {
    if (savedActions[i].signal == signal) return &savedActions[i].action;
  }
  return nullptr;
}

// The terminal first, then whatever handled the signal before us (the default: the process
// dies, with a core where that is the signal's way).
void OnCrashSignal(int signal) {
  if (TerminalDevice* t = activeTerminal.load()) t->RestoreFromSignal();
  const struct sigaction* before = SavedActionOf(signal);
  if (before != nullptr) {
    sigaction(signal, before, nullptr);
  } else {
    std::signal(signal, SIG_DFL);
  }
  raise(signal);
}

void OnSuspendSignal(int) {
  const int savedErrno = errno;
  TerminalDevice* t = activeTerminal.load();
  if (t != nullptr) t->SuspendFromSignal();
  struct sigaction ours {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGTSTP, &fallback, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);  // stops here until continued
  sigaction(SIGTSTP, &ours, nullptr);
  if (t != nullptr) t->ResumeFromSignal();
  errno = savedErrno;
}

// A stop by SIGSTOP cannot be caught; after it the shell may have put its own settings back, so
// every continue takes the terminal over again.
void OnContinueSignal(int) {
  const int savedErrno = errno;
  if (TerminalDevice* t = activeTerminal.load()) t->ResumeFromSignal();
  errno = savedErrno;
}

void RestoreActiveTerminalAtExit() {
  if (TerminalDevice* t = activeTerminal.load()) t->RestoreFromSignal();
}

std::uint64_t CyclesFromNanoseconds(std::uint64_t ns) {
  return ns / 1'000'000'000 * timerClockHz + ns % 1'000'000'000 * timerClockHz / 1'000'000'000;
}

std::chrono::nanoseconds NanosecondsFromCycles(std::uint64_t cycles) {
  return std::chrono::nanoseconds(cycles / timerClockHz * 1'000'000'000 +
                                  (cycles % timerClockHz * 1'000'000'000 + timerClockHz - 1) / timerClockHz);
}

std::uint64_t CyclesOf(std::chrono::milliseconds length) {
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(length.count(), 0));
  return (ms * timerClockHz + 500) / 1000;
}

int PollTimeoutMs(std::optional<std::chrono::nanoseconds> wait) {
  if (!wait) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60'000));
}

void AppendNumber(std::string& out, unsigned value) { out += std::to_string(value); }

// For the restore, which may run in a signal handler: no allocation, no locale.
struct FixedText {
  char* buffer;
  std::size_t length = 0;
  void Put(const char* s) noexcept {
    while (*s != '\0') buffer[length++] = *s++;
  }
  void Number(unsigned value) noexcept {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) buffer[length++] = digits[--n];
  }
};

// PC colours are blue-green-red; ANSI ones red-green-blue.
constexpr int ansiColourOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string_view RefusalMessage(TerminalRefusal refusal) noexcept {
  switch (refusal) {
    case TerminalRefusal::NoTerminal: return "typestik: no terminal to run on";
    case TerminalRefusal::TooNarrow: return "typestik: the terminal is too narrow (40 columns at least)";
    case TerminalRefusal::TooShort: return "typestik: the terminal is too short (2 rows at least)";
  }
  return "typestik: no terminal to run on";
}

bool LocaleIsUtf8(std::string_view locale) noexcept {
  std::string lower;
  for (const char c : locale) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

TerminalEnvironment TerminalEnvironment::FromProcess() {
  TerminalEnvironment environment;
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  environment.utf8 = locale != nullptr && LocaleIsUtf8(locale);
  const char* term = std::getenv("TERM");
  const std::string_view t = term != nullptr ? term : "";
  environment.linuxConsole = t == "linux" || t.starts_with("linux-");
  return environment;
}

std::unique_ptr<TerminalDevice> TerminalDevice::OpenHostTerminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw TerminalRefused(TerminalRefusal::NoTerminal);
  try {
    auto device = std::make_unique<TerminalDevice>(fd, fd, TerminalEnvironment::FromProcess());
    device->ownedFd_ = fd;
    return device;
  } catch (...) {
    close(fd);
    throw;
  }
}

TerminalDevice::TerminalDevice(int inputFd, int outputFd, TerminalEnvironment environment)
    : inputFd_(inputFd), outputFd_(outputFd), environment_(environment) {
  if (isatty(inputFd_) == 0 || isatty(outputFd_) == 0 || tcgetattr(inputFd_, &savedTermios_) != 0) {
    throw TerminalRefused(TerminalRefusal::NoTerminal);
  }
  // A terminal that does not know its size (a serial line, say) is taken for the classic screen.
  winsize size{};
  if (ioctl(outputFd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) ioctl(inputFd_, TIOCGWINSZ, &size);
  const int width = size.ws_col != 0 ? size.ws_col : 80;
  const int height = size.ws_row != 0 ? size.ws_row : 25;
  if (width < 40) throw TerminalRefused(TerminalRefusal::TooNarrow);
  if (height < 2) throw TerminalRefused(TerminalRefusal::TooShort);
  columns_ = width >= 80 ? 80 : 40;
  mode_ = width >= 80 ? textMode80 : textMode40;
  rows_ = static_cast<std::uint8_t>(std::min(height, 255));

  savedInputFlags_ = fcntl(inputFd_, F_GETFL);
  if (pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe_[0] = wakePipe_[1] = -1;
  clockEpoch_ = decoderTime_ = Clock::now();
  decoded_.reserve(readChunk + 8);

  // From here on a signal may restore the terminal, so the settings to restore are known first.
  stopBeforeWatch.store(false);
  hungUp.store(false);
  resumePending.store(false);
  wakeFd.store(wakePipe_[1]);
  activeTerminal.store(this);
  static const bool exitHookRegistered = std::atexit(&RestoreActiveTerminalAtExit) == 0;
  (void)exitHookRegistered;
  try {
    InstallSignalHandlers();
    rawTermios_ = savedTermios_;
    rawTermios_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP |
                                                  BRKINT | PARMRK | INPCK);
    rawTermios_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    rawTermios_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    // The quit key is the stop key; the program discards the keys typed ahead itself, and the
    // screen output not yet shown must not be discarded with them.
    rawTermios_.c_lflag |= ISIG | NOFLSH;
    rawTermios_.c_cc[VINTR] = _POSIX_VDISABLE;
    rawTermios_.c_cc[VSUSP] = _POSIX_VDISABLE;
    rawTermios_.c_cc[VQUIT] = quitCharacter;
    rawTermios_.c_cc[VMIN] = 1;
    rawTermios_.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed before the program was ready belong to the first answer.
    tcsetattr(inputFd_, TCSANOW, &rawTermios_);
    if (savedInputFlags_ >= 0) fcntl(inputFd_, F_SETFL, savedInputFlags_ | O_NONBLOCK);
    AskCursorPosition();
    TakeOverScreen();
  } catch (...) {
    GiveBackHost();
    if (wakePipe_[0] >= 0) close(wakePipe_[0]);
    if (wakePipe_[1] >= 0) close(wakePipe_[1]);
    throw;
  }
}

TerminalDevice::~TerminalDevice() {
  GiveBackHost();
  if (wakePipe_[0] >= 0) close(wakePipe_[0]);
  if (wakePipe_[1] >= 0) close(wakePipe_[1]);
  if (ownedFd_ >= 0) close(ownedFd_);
}

void TerminalDevice::InstallSignalHandlers() {
  savedActionCount = 0;
  const auto install = [](int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigfillset(&action.sa_mask);
    sigdelset(&action.sa_mask, SIGSEGV);
    sigdelset(&action.sa_mask, SIGBUS);
    sigdelset(&action.sa_mask, SIGFPE);
    sigdelset(&action.sa_mask, SIGILL);
    SavedAction& saved = savedActions[savedActionCount++];
    saved.signal = signal;
    sigaction(signal, &action, &saved.action);
  };
  for (const int signal : stopSignals) install(signal, &OnStopSignal, SA_RESTART);
  // A crash may be a stack overflow: its handler runs on a stack of its own when none is set.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t ours{};
    ours.ss_sp = altStack;
    ours.ss_size = sizeof altStack;
    altStackInstalled = sigaltstack(&ours, nullptr) == 0;
  }
  for (const int signal : crashSignals) install(signal, &OnCrashSignal, SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
  install(SIGTSTP, &OnSuspendSignal, SA_RESTART);
  install(SIGCONT, &OnContinueSignal, SA_RESTART);
}

void TerminalDevice::RemoveSignalHandlers() {
  for (int i = savedActionCount - 1; i >= 0; --i) {
    sigaction(savedActions[i].signal, &savedActions[i].action, nullptr);
  }
  savedActionCount = 0;
  if (altStackInstalled) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    altStackInstalled = false;
  }
}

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
    if (now >= deadline || stopBeforeWatch.load()) break;
    pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    poll(fds, wakePipe_[0] >= 0 ? 2 : 1, PollTimeoutMs(deadline - now));
  }
  ElapseDecoder();
  if (!positionReported_) {
    foundRow_ = rows_;
    foundColumn_ = 1;
  }
  cursorRow_.store(foundRow_);
  cursorColumn_.store(foundColumn_);
}

void TerminalDevice::TakeOverScreen() {
  if (rows_ > 2) {
    output_ += "\x1b[1;";
    AppendNumber(output_, rows_ - 1u);
    output_ += "r";
  }
  if (environment_.linuxConsole) output_ += "\x1b[10;800]\x1b[11;247]";
  AppendCursorMove(foundRow_, foundColumn_);
  FlushDisplay();
}

void TerminalDevice::RetakeScreenIfResumed() {
  if (givenBack_ || !resumePending.exchange(false)) return;
  std::string retake;
  if (rows_ > 2) {
    retake += "\x1b[1;";
    AppendNumber(retake, rows_ - 1u);
    retake += "r";
  }
  if (environment_.linuxConsole) retake += "\x1b[10;800]\x1b[11;247]";
  retake += "\x1b[";
  AppendNumber(retake, cursorRow_.load());
  retake += ";";
  AppendNumber(retake, cursorColumn_.load());
  retake += "H";
  retake += cursorHidden_.load() ? "\x1b[?25l" : "\x1b[?25h";
  output_.insert(0, retake);
  currentAttribute_ = -1;
}

DisplayInfo TerminalDevice::QueryDisplay() {
  return DisplayInfo{mode_, 0, rows_, cursorRow_.load(), cursorColumn_.load(), normalCursorShape};
}

void TerminalDevice::AppendCursorMove(std::uint8_t row, std::uint8_t column) {
  output_ += "\x1b[";
  AppendNumber(output_, row);
  output_ += ';';
  AppendNumber(output_, column);
  output_ += 'H';
}

void TerminalDevice::AppendAttribute(std::uint8_t attribute) {
  if (attribute == currentAttribute_) return;
  currentAttribute_ = attribute;
  if (attribute == 7) {
    output_ += "\x1b[0m";
    return;
  }
  output_ += "\x1b[0";
  if ((attribute & 0x08) != 0) output_ += ";1";
  if ((attribute & 0x80) != 0) output_ += ";5";
  output_ += ";3";
  AppendNumber(output_, static_cast<unsigned>(ansiColourOfPc[attribute & 7]));
  output_ += ";4";
  AppendNumber(output_, static_cast<unsigned>(ansiColourOfPc[(attribute >> 4) & 7]));
  output_ += 'm';
}

void TerminalDevice::WriteCells(std::uint8_t row, std::uint8_t column, const std::uint8_t* bytes,
                                std::size_t count, std::uint8_t attribute) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return;
  count = std::min<std::size_t>(count, columns_ - column + 1u);
  AppendCursorMove(row, column);
  AppendAttribute(attribute);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (environment_.utf8) {
      output_ += Cp437GlyphUtf8(b);
    } else {
      output_ += (b >= 32 && b <= 126) ? static_cast<char>(b) : '?';
    }
  }
}

void TerminalDevice::ScrollRowsUp(std::uint8_t attribute) {
  AppendAttribute(attribute);  // the new row's blanks take the rendition's background
  AppendCursorMove(static_cast<std::uint8_t>(rows_ - 1), 1);
  // A window of one row cannot be a scroll region (its top must lie above its bottom); scrolling
  // it is blanking it.
  output_ += rows_ > 2 ? "\n" : "\x1b[2K";
}

void TerminalDevice::PlaceCursor(std::uint8_t row, std::uint8_t column) {
  AppendCursorMove(row, column);
  cursorRow_.store(row);
  cursorColumn_.store(column);
}

void TerminalDevice::SetCursorShape(std::uint16_t shape) {
  const bool hidden = (shape & cursorHiddenFlag) != 0;
  output_ += hidden ? "\x1b[?25l" : "\x1b[?25h";
  cursorHidden_.store(hidden);
}

// The console never changes the mode, and a terminal has only the one.
void TerminalDevice::RestoreDisplayMode(std::uint8_t) {}

void TerminalDevice::FlushDisplay() {
  RetakeScreenIfResumed();
  WriteNow(output_);
  output_.clear();
  if (output_.capacity() > (1u << 20)) output_.shrink_to_fit();
}

// One write call for the whole operation unless the terminal takes less at a time. A terminal
// that is gone, or that stays full after a stop request or a hangup, gets nothing more.
void TerminalDevice::WriteNow(std::string_view bytes) {
  while (!gone_ && !bytes.empty()) {
    const ssize_t n = write(outputFd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const bool ending = hungUp.load() || (watchedFlag_ != nullptr && watchedFlag_->load());
      pollfd out{outputFd_, POLLOUT, 0};
      const int ready = poll(&out, 1, ending ? writeWaitAfterStopMs : -1);
      if (ready == 0 || (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)) Lose();
      continue;
    }
    Lose();
  }
}

void TerminalDevice::Lose() {
  gone_ = true;
  output_.clear();
  waitingBells_.clear();
  RaiseStop();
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
    const bool stop = watchedFlag_ != nullptr ? watchedFlag_->load() : stopBeforeWatch.load();
    if (stop) return std::nullopt;
    if (gone_) {
      // No key will ever come: every wait on a lost terminal is a stop request.
      RaiseStop();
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
    if (wakePipe_[0] < 0) wait = wait ? std::min(*wait, std::chrono::nanoseconds(100'000'000)) : std::chrono::nanoseconds(100'000'000);
    pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    const int ready = poll(fds, wakePipe_[0] >= 0 ? 2 : 1, PollTimeoutMs(wait));
    if (ready < 0 && errno != EINTR) Lose();
    if (ready > 0 && (fds[0].revents & POLLNVAL) != 0) Lose();
    if (wakePipe_[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
      char drain[64];
      while (read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

void TerminalDevice::FlushKeys() {
  keys_.clear();
  decoder_.Reset();
  if (!gone_) tcflush(inputFd_, TCIFLUSH);
}

void TerminalDevice::WatchBreakKey(std::atomic<bool>& flag) {
  watchedFlag_ = &flag;
  watchedStopFlag.store(&flag);
  if (stopBeforeWatch.exchange(false)) flag.store(true);
}

bool TerminalDevice::ReserveToneQueue() {
  if (toneQueueReserved_) return true;
  try {
    waitingBells_.reserve(maxWaitingBells);
  } catch (const std::bad_alloc&) {
    return false;
  }
  toneQueueReserved_ = true;
  return true;
}

// The bell rings when the tone begins; the tone's length is the program's own reckoning, since a
// terminal's bell has a length of its own (or none).
void TerminalDevice::StartTone(std::uint16_t, std::chrono::milliseconds length) {
  const std::uint64_t now = CyclesNow();
  const std::uint64_t begins = std::max(now, tonesEnd_);
  if (begins <= now) {
    if (!output_.empty()) FlushDisplay();
    WriteNow("\a");
  } else if (waitingBells_.size() < maxWaitingBells) {
    waitingBells_.push_back(begins);
  }
  tonesEnd_ = begins + CyclesOf(length);
}

void TerminalDevice::SendDueBells() {
  if (waitingBells_.empty()) return;
  const std::uint64_t now = CyclesNow();
  while (!waitingBells_.empty() && waitingBells_.front() <= now) {
    waitingBells_.erase(waitingBells_.begin());
    WriteNow("\a");
  }
}

bool TerminalDevice::ToneSounding() {
  SendDueBells();
  return CyclesNow() < tonesEnd_;
}

void TerminalDevice::SilenceSpeaker() {
  waitingBells_.clear();
  tonesEnd_ = std::min(tonesEnd_, CyclesNow());
}

std::uint64_t TerminalDevice::CyclesNow() const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - clockEpoch_).count();
  return CyclesFromNanoseconds(static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0)));
}

std::uint32_t TerminalDevice::ClockTicks() { return static_cast<std::uint32_t>(CyclesNow() / cyclesPerTick); }

void TerminalDevice::WaitForClockChange(std::uint32_t seen) {
  for (;;) {
    SendDueBells();
    const std::uint64_t now = CyclesNow();
    if (static_cast<std::uint32_t>(now / cyclesPerTick) != seen) return;
    std::uint64_t until = (now / cyclesPerTick + 1) * cyclesPerTick;
    if (!waitingBells_.empty()) until = std::min(until, waitingBells_.front());
    // Keys typed meanwhile (during a beep, say) are read as they come, so that an Esc typed
    // then is told from the start of a sequence by its own timing, not by the time the line
    // editor gets to it.
    const auto wakeAt = clockEpoch_ + NanosecondsFromCycles(until);
    if (gone_ || keys_.size() >= keysKeptBeforeAnswer) {
      std::this_thread::sleep_until(wakeAt);
      continue;
    }
    pollfd in{inputFd_, POLLIN, 0};
    const int ready = poll(&in, 1, PollTimeoutMs(wakeAt - Clock::now()));
    if (ready > 0) ReadInput();
    ElapseDecoder();
  }
}

void TerminalDevice::GiveBackHost() {
  if (givenBack_) return;
  givenBack_ = true;
  waitingBells_.clear();
  if (!gone_ && !output_.empty()) WriteNow(output_);
  output_.clear();
  if (!restored_.exchange(true)) {
    char restore[restoreBufferSize];
    const std::size_t length = FormatRestore(restore, false);
    WriteNow(std::string_view(restore, length));
    tcsetattr(inputFd_, TCSANOW, &savedTermios_);
    if (savedInputFlags_ >= 0) fcntl(inputFd_, F_SETFL, savedInputFlags_);
  }
  TerminalDevice* self = this;
  if (activeTerminal.compare_exchange_strong(self, nullptr)) {
    RemoveSignalHandlers();
    watchedStopFlag.store(nullptr);
    wakeFd.store(-1);
  }
  watchedFlag_ = nullptr;
}

std::size_t TerminalDevice::FormatRestore(char* buffer, bool afterCrash) const noexcept {
  FixedText text{buffer};
  if (afterCrash) text.Put("\x18");
  text.Put("\x1b[0m\x1b[r");
  if (environment_.linuxConsole) text.Put("\x1b[10]\x1b[11]");
  text.Put("\x1b[");
  text.Number(cursorRow_.load());
  text.Put(";");
  text.Number(cursorColumn_.load());
  text.Put("H\x1b[?25h");
  return text.length;
}

void TerminalDevice::WriteRawFromSignal(const char* bytes, std::size_t length) const noexcept {
  int patience = 10;
  while (length > 0 && patience > 0) {
    const ssize_t n = write(outputFd_, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{outputFd_, POLLOUT, 0};
      poll(&out, 1, 100);
      --patience;
    } else {
      return;
    }
  }
}

void TerminalDevice::RestoreFromSignal() noexcept {
  if (restored_.exchange(true)) return;
  const int savedErrno = errno;
  char restore[restoreBufferSize];
  if (!gone_) WriteRawFromSignal(restore, FormatRestore(restore, true));
  tcsetattr(inputFd_, TCSANOW, &savedTermios_);
  if (savedInputFlags_ >= 0) fcntl(inputFd_, F_SETFL, savedInputFlags_);
  errno = savedErrno;
}

void TerminalDevice::SuspendFromSignal() noexcept {
  if (restored_.load()) return;
  char restore[restoreBufferSize];
  if (!gone_) WriteRawFromSignal(restore, FormatRestore(restore, false));
  tcsetattr(inputFd_, TCSANOW, &savedTermios_);
}

void TerminalDevice::ResumeFromSignal() noexcept {
  if (restored_.load()) return;
  tcsetattr(inputFd_, TCSANOW, &rawTermios_);
  resumePending.store(true);
  Wake();
}

}  // namespace typestik
