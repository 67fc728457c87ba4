// The terminal device and the host's signals: a crash or an exit gives the terminal back, a
// suspend gives it back until the resume takes it over again. The stop signals themselves are the
// core's (core/host_signals.h), shared with runs that have no terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "console/terminal_device.h"
#include "console/terminal_internals.h"
#include "core/host_signals.h"

namespace typestik {

namespace terminal {

std::atomic<TerminalDevice*> activeTerminal{nullptr};
std::atomic<bool> resumePending{false};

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

void RestoreActiveTerminalAtExit() { RestoreActiveTerminal(); }

}  // namespace

void TerminalDevice::InstallSignalHandlers() {
  static const bool exitHookRegistered = std::atexit(&RestoreActiveTerminalAtExit) == 0;
  (void)exitHookRegistered;
  exitActionSlot_ = AddExitAction(&RestoreActiveTerminal);
  CatchSignals(&OnSuspendSignal, &OnContinueSignal);
}

void TerminalDevice::RemoveSignalHandlers() {
  RestoreSignals();
  RemoveExitAction(exitActionSlot_);
  exitActionSlot_ = -1;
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
  WakeWaits();
}

}  // namespace typestik
