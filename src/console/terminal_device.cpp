// The host terminal as the PC's display, keyboard, speaker and clock: taking it over at start and
// giving it back at the end. The device's other concerns live beside this file: escape-sequence
// output (terminal_output.cpp), keys and polling (terminal_keys.cpp), tones and the clock
// (terminal_tones.cpp), and the signals (terminal_signals.cpp).
#include "console/terminal_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "console/terminal_internals.h"
#include "core/host_signals.h"

namespace typestik {

using namespace terminal;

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
  clockEpoch_ = decoderTime_ = Clock::now();
  decoded_.reserve(readChunk + 8);

  // From here on a signal may restore the terminal, so the settings to restore are known first.
  ForgetStopRequests();
  resumePending.store(false);
  activeTerminal.store(this);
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
    throw;
  }
}

TerminalDevice::~TerminalDevice() {
  GiveBackHost();
  if (ownedFd_ >= 0) close(ownedFd_);
}

DisplayInfo TerminalDevice::QueryDisplay() {
  return DisplayInfo{mode_, 0, rows_, cursorRow_.load(), cursorColumn_.load(), normalCursorShape};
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
    WatchStopRequests(nullptr);
  }
  watchedFlag_ = nullptr;
}

}  // namespace typestik
