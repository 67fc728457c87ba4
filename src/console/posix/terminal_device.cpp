// The host terminal as the PC's display, keyboard, speaker and clock: taking it over at start and
// giving it back at the end. The device's other concerns live beside this file: escape-sequence
// output (terminal_output.cpp), keys and polling (terminal_keys.cpp), tones and the clock
// (terminal_tones.cpp), and the signals (terminal_signals.cpp).
#include "console/posix/terminal_device.h"

#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "console/display_size.h"
#include "console/posix/terminal_internals.h"
#include "core/posix/stops.h"

namespace typestik {

using namespace terminal;

namespace {

void ReadActiveTerminalFromWait() noexcept {
  if (TerminalDevice* t = activeTerminal.load()) t->ReadKeyboardFromWait();
}

}  // namespace

std::string RefusalMessage(TerminalRefusal refusal) {
  switch (refusal) {
    case TerminalRefusal::NoTerminal: break;
    case TerminalRefusal::TooNarrow: return SizeRefusalMessage(SizeRefusal::TooNarrow, "terminal");
    case TerminalRefusal::TooShort: return SizeRefusalMessage(SizeRefusal::TooShort, "terminal");
    case TerminalRefusal::NoCursorAddressing:
      return "typestik: a dumb terminal cannot show the dialogue; use typestik --catalog NAME --letter L";
  }
  return "typestik: no terminal to run on";
}

// The program itself keeps the "C" locale: the user's is set up only long enough to ask it.
bool LocaleIsUtf8() noexcept {
  const char* current = setlocale(LC_CTYPE, nullptr);
  char kept[64] = "C";
  if (current != nullptr && std::strlen(current) < sizeof kept) std::strcpy(kept, current);
  bool utf8 = false;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  }
  setlocale(LC_CTYPE, kept);
  return utf8;
}

bool TermPlacesCursor(std::string_view term) noexcept { return term != "dumb" && !term.starts_with("dumb-"); }

TerminalEnvironment TerminalEnvironment::FromProcess() {
  TerminalEnvironment environment;
  environment.utf8 = LocaleIsUtf8();
  const char* term = std::getenv("TERM");
  const std::string_view t = term != nullptr ? term : "";
  environment.linuxConsole = t == "linux" || t.starts_with("linux-");
  environment.placesCursor = TermPlacesCursor(t);
  return environment;
}

std::unique_ptr<TerminalDevice> TerminalDevice::OpenHostTerminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw TerminalRefused(TerminalRefusal::NoTerminal);
  // The program's own terminal: the signals are caught for the rest of the process, not only
  // while the device holds the terminal, so that none arriving at the very end (a Ctrl+C typed
  // once the terminal's own settings are back) can kill the program before its exit.
  if (!WaysOutCaught()) CatchWaysOut(TerminalHandlers());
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
  // Every screen operation places the cursor; on such a terminal the dialogue would be garbage.
  if (!environment_.placesCursor) throw TerminalRefused(TerminalRefusal::NoCursorAddressing);
  // A terminal that does not know its size (a serial line, say) is taken for the classic screen.
  winsize size{};
  if (ioctl(outputFd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) ioctl(inputFd_, TIOCGWINSZ, &size);
  const int width = size.ws_col != 0 ? size.ws_col : 80;
  const int height = size.ws_row != 0 ? size.ws_row : 25;
  switch (RefusalOfSize(width, height)) {
    case SizeRefusal::TooNarrow: throw TerminalRefused(TerminalRefusal::TooNarrow);
    case SizeRefusal::TooShort: throw TerminalRefused(TerminalRefusal::TooShort);
    case SizeRefusal::None: break;
  }
  mode_ = TextModeOfWidth(width);
  columns_ = ColumnsOfMode(mode_);
  SetGeometry(height);

  savedInputFlags_ = fcntl(inputFd_, F_GETFL);
  clock_.epoch = decoderTime_ = Clock::now();
  decoded_.reserve(readChunk + 8);
  // Room for the largest screen operation, taken now: an operation then never needs memory, and
  // the report of an error 7 reaches the screen.
  output_.reserve(outputRoom);

  // From here on a signal may restore the terminal, so the settings to restore are known first.
  ForgetStopRequests();
  resumePending.store(false);
  resizePending.store(false);
  activeTerminal.store(this);
  try {
    InstallSignalHandlers();
    rawTermios_ = savedTermios_;
    rawTermios_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP |
                                                  BRKINT | PARMRK | INPCK);
    rawTermios_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    rawTermios_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    // No key makes a signal: the stop key is read as a byte like any other key, so that it stops
    // typestik alone, never a script that started it.
    rawTermios_.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    rawTermios_.c_cc[VMIN] = 1;
    rawTermios_.c_cc[VTIME] = 0;
    if (!WaitForForeground()) {
      // A stop came while it waited: the program ends by it at its start, never having taken
      // the terminal, and touches nothing of it on the way out.
      suspended_.store(true);
      foundRow_ = rows_;
      foundColumn_ = 1;
      cursorRow_.store(foundRow_);
      cursorColumn_.store(foundColumn_);
      return;
    }
    // A continue in the foreground while it waited is no display change: the screen is taken now.
    resumePending.store(false);
    // TCSANOW, not TCSAFLUSH: keys typed before the program was ready belong to the first answer.
    tcsetattr(inputFd_, TCSANOW, &rawTermios_);
    if (savedInputFlags_ >= 0) fcntl(inputFd_, F_SETFL, savedInputFlags_ | O_NONBLOCK);
    WatchInputDuringWaits(inputFd_, &ReadActiveTerminalFromWait);
    // The answer may come after keys typed before it; those are kept, in order, for the line
    // editor. A terminal that does not answer in time leaves the cursor taken to be at the start
    // of the last row.
    int row = 0;
    int column = 0;
    positionReported_ = AskTerminalCursor(row, column, environment_.positionWait);
    // Suspended while the answer was on its way and resumed in the foreground: the shell wrote
    // its lines meanwhile, so the cursor is asked for again, now with the time a slow link needs.
    if (resumePending.exchange(false)) positionReported_ = AskTerminalCursor(row, column, slowAnswerWait);
    if (positionReported_) AppendShiftIntoWindow(output_, row);
    foundRow_ = positionReported_ ? static_cast<std::uint8_t>(std::clamp<int>(row - rowOffset_.load(), 1, rows_)) : rows_;
    // A cursor beyond the columns the console uses stands at the last of them.
    foundColumn_ = positionReported_ ? static_cast<std::uint8_t>(std::clamp<int>(column, 1, columns_)) : 1;
    cursorRow_.store(foundRow_);
    cursorColumn_.store(foundColumn_);
    TakeOverScreen();
  } catch (...) {
    GiveBackHost();
    throw;
  }
}

TerminalDevice::~TerminalDevice() {
  GiveBackHost();
  if (ownedFd_ >= 0) close(ownedFd_);
}

void TerminalDevice::SetGeometry(int height) {
  rows_ = ScreenRowsOfHeight(height);
  rowOffset_.store(static_cast<std::uint16_t>(std::max(height, fewestRows) - rows_));
}

bool TerminalDevice::InForeground() const noexcept { return tcgetpgrp(inputFd_) == getpgrp(); }

// `typestik &` in an interactive shell, or a program such as timeout that runs it in a process
// group of its own: the system would stop it at its first change of the terminal, inside that
// call, which a continue would only make again. So it stops itself here, and looks again at
// every continue: in the foreground it goes on; a stop signal sent meanwhile ends the wait.
bool TerminalDevice::WaitForForeground() {
  // A terminal that is not the process's controlling one has no foreground job to wait for.
  while (tcgetpgrp(inputFd_) != -1 && !InForeground()) {
    if (StopSignalArrived()) return false;
    // With SIGTTOU ignored or held back, the system lets a job in the background set the terminal.
    struct sigaction action {};
    if (sigaction(SIGTTOU, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) break;
    sigset_t blocked;
    if (sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, SIGTTOU) == 1) break;
    suspended_.store(true);
    const std::uint32_t continues = continues_.load();
    raise(SIGTTOU);
    // Not stopped at all: the system never stops a group that no shell is left to continue (an
    // orphaned one). It goes on as it would have.
    if (continues_.load() == continues) break;
  }
  suspended_.store(false);
  return true;
}

DisplayInfo TerminalDevice::QueryDisplay() {
  return DisplayInfo{mode_, 0, rows_, cursorRow_.load(), cursorColumn_.load(), normalCursorShape};
}

void TerminalDevice::GiveBackHost() {
  if (givenBack_) return;
  givenBack_ = true;
  waitingBells_.clear();
  if (!gone_ && !suspended_ && !output_.empty()) WriteNow(output_);
  output_.clear();
  // A suspend gave the terminal back already, to whichever job has it now.
  if (!restored_.load() && !suspended_) DrainAnswers();
  if (!restored_.exchange(true) && !suspended_) {
    char restore[restoreBufferSize];
    const std::size_t length = FormatRestore(restore, GivingBack::End);
    WriteNow(std::string_view(restore, length));
    tcsetattr(inputFd_, TCSANOW, &savedTermios_);
    if (savedInputFlags_ >= 0) fcntl(inputFd_, F_SETFL, savedInputFlags_);
  }
  TerminalDevice* self = this;
  if (activeTerminal.compare_exchange_strong(self, nullptr)) {
    RemoveSignalHandlers();
    WatchStopRequests(nullptr);
    WatchInputDuringWaits(-1, nullptr);
  }
  watchedFlag_ = nullptr;
}

}  // namespace typestik
