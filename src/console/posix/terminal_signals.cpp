// The terminal device and the host's signals: a crash or an exit gives the terminal back (the
// device's step on the exit stack), a suspend gives it back until the resume takes it over again.
// The stop signals themselves are the core's (core/posix/stops.h), shared with runs that have no
// terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/posix/terminal_device.h"
#include "console/posix/terminal_internals.h"
#include "core/exit_stack.h"
#include "core/posix/stops.h"

namespace typestik {

namespace terminal {

std::atomic<TerminalDevice*> activeTerminal{nullptr};
std::atomic<bool> resumePending{false};
std::atomic<bool> resizePending{false};

}  // namespace terminal

using namespace terminal;

namespace {

void RestoreActiveTerminal() noexcept {
  if (TerminalDevice* t = activeTerminal.load()) t->RestoreFromSignal();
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

// The new size is taken by the console at its next screen operation.
void OnResizeSignal(int) {
  resizePending.store(true);
  WakeWaits();
}

// Every way out but the end of the program (a crash, a fatal signal, exit()) gives the terminal
// back.
constexpr ExitStep terminalExitStep{.urgent = &RestoreActiveTerminal};

}  // namespace

namespace terminal {

TerminalSignalHandlers TerminalHandlers() noexcept {
  TerminalSignalHandlers handlers;
  handlers.suspend = &OnSuspendSignal;
  handlers.resume = &OnContinueSignal;
  handlers.resize = &OnResizeSignal;
  return handlers;
}

}  // namespace terminal

// Signals caught for the whole process (by OpenHostTerminal) stay caught; otherwise the device
// catches them while it holds the terminal.
void TerminalDevice::InstallSignalHandlers() {
  PushExitStep(terminalExitStep);
  if (!WaysOutCaught()) {
    CatchWaysOut(TerminalHandlers());
    ownsSignals_ = true;
  }
}

void TerminalDevice::RemoveSignalHandlers() {
  if (ownsSignals_) ReleaseWaysOut();
  ownsSignals_ = false;
  DropExitStep(terminalExitStep);
}

// A suspend gave the terminal back already, and the job that has it now may have changed it.
void TerminalDevice::RestoreFromSignal() noexcept {
  if (restored_.exchange(true) || suspended_.load()) return;
  const int savedErrno = errno;
  DrainAnswersFromSignal(false);
  char restore[restoreBufferSize];
  if (!gone_) WriteRawFromSignal(restore, FormatRestore(restore, GivingBack::Crash));
  tcsetattr(inputFd_, TCSANOW, &savedTermios_);
  if (savedInputFlags_ >= 0) fcntl(inputFd_, F_SETFL, savedInputFlags_);
  errno = savedErrno;
}

// Stopped in the background, the terminal is another job's: it is left alone.
void TerminalDevice::SuspendFromSignal() noexcept {
  if (restored_.load() || suspended_.load()) return;
  const int savedErrno = errno;
  if (InForeground()) {
    // An answer on its way would reach the shell: it is waited for, and kept with the keys read
    // with it for the resume.
    DrainAnswersFromSignal(true);
    char restore[restoreBufferSize];
    if (!gone_) WriteRawFromSignal(restore, FormatRestore(restore, GivingBack::Suspend));
    tcsetattr(inputFd_, TCSANOW, &savedTermios_);
  }
  suspended_.store(true);
  errno = savedErrno;
}

// Only the terminal's foreground job may take it over. Continued in the background (by "bg", or
// by SIGCONT from elsewhere), typestik stops again at once, touching nothing, as a job that needs
// its terminal does, and takes the terminal over when "fg" continues it in the foreground. A stop
// signal that came while it was stopped ("kill %1", or timeout's SIGTERM, each followed by a
// SIGCONT) ends it instead: it runs on to its end without touching the terminal, which is the
// shell's.
void TerminalDevice::ResumeFromSignal() noexcept {
  if (restored_.load()) return;
  const int savedErrno = errno;
  continues_.fetch_add(1);
  if (!InForeground()) {
    if (!suspended_.load()) SuspendFromSignal();
    if (!StopSignalArrived()) raise(SIGTTOU);  // stops the process once the handler returns
    errno = savedErrno;
    return;
  }
  tcsetattr(inputFd_, TCSANOW, &rawTermios_);
  suspended_.store(false);
  resumePending.store(true);
  WakeWaits();
  errno = savedErrno;
}

void TerminalDevice::ReadKeyboardFromWait() noexcept {
  try {
    ReadInput(InputReading::WhileWaiting);
  } catch (...) {
    // No room for the keys: they are dropped, as keys beyond the type-ahead are.
  }
}

}  // namespace typestik
