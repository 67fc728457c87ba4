#include "core/posix/stops.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/exit_stack.h"

namespace typestik {
namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Faults of the program itself: always caught.
constexpr int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// The other signals whose default action ends the process (the real-time ones too): caught
// unless the process was started with them ignored.
constexpr int otherFatalSignals[] = {SIGXCPU, SIGSYS,   SIGTRAP,   SIGALRM, SIGUSR1, SIGUSR2, SIGPROF,
                                     SIGVTALRM, SIGIO, SIGPWR, SIGSTKFLT, SIGPIPE, SIGXFSZ};

// The self-pipe: a signal handler or another thread writes a byte, a wait polls the read end.
std::atomic<int> wakeReadFd{-1};
std::atomic<int> wakeWriteFd{-1};
std::atomic<bool> wakeMade{false};

std::atomic<int> firstStopSignal{0};

int waitInputFd = -1;
void (*waitInputReader)() noexcept = nullptr;

struct SavedAction {
  int signal;
  struct sigaction action;
};
SavedAction savedActions[96];
int savedActionCount = 0;
bool caught = false;
bool altStackInstalled = false;
alignas(16) char altStack[64 * 1024];

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  firstStopSignal.compare_exchange_strong(none, signal);
  if (signal == SIGHUP) {
    RaiseHangup();
  } else {
    RaiseStopRequest();
  }
  errno = savedErrno;
}

// Raises `signal` with `action` in force (its default one when null), unblocked, so that the
// action is taken at once.
void RaiseWithAction(int signal, const struct sigaction* action) noexcept {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, action != nullptr ? action : &byDefault, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}

const struct sigaction* PreviousActionOf(int signal) {
  for (int i = 0; i < savedActionCount; ++i) {
    if (savedActions[i].signal == signal) return &savedActions[i].action;
  }
  return nullptr;
}

// The exit stack's urgent undo first (the terminal given back), then whatever handled the signal
// before us: the default, as a rule, so the process dies, with a core where that is the signal's
// way.
void OnFatalSignal(int signal) {
  RunUrgentExitSteps();
  RaiseWithAction(signal, PreviousActionOf(signal));
}

void Install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  // Nothing interrupts a handler but a fault of its own.
  sigfillset(&action.sa_mask);
  sigdelset(&action.sa_mask, SIGSEGV);
  sigdelset(&action.sa_mask, SIGBUS);
  sigdelset(&action.sa_mask, SIGFPE);
  sigdelset(&action.sa_mask, SIGILL);
  if (savedActionCount >= static_cast<int>(sizeof savedActions / sizeof savedActions[0])) return;
  SavedAction& saved = savedActions[savedActionCount];
  saved.signal = signal;
  if (sigaction(signal, &action, &saved.action) == 0) ++savedActionCount;
}

}  // namespace

int WakeDescriptor() noexcept {
  if (!wakeMade.exchange(true)) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      wakeReadFd.store(fds[0]);
      wakeWriteFd.store(fds[1]);
    }
  }
  return wakeReadFd.load();
}

void WakeWaits() noexcept {
  const int fd = wakeWriteFd.load();
  if (fd >= 0) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    errno = savedErrno;
  }
}

void DrainWake() noexcept {
  const int fd = wakeReadFd.load();
  if (fd < 0) return;
  char drain[64];
  while (read(fd, drain, sizeof drain) > 0) {
  }
}

void WatchInputDuringWaits(int fd, void (*readInput)() noexcept) noexcept {
  waitInputFd = readInput != nullptr ? fd : -1;
  waitInputReader = readInput;
}

void ReadWatchedInput() noexcept {
  if (waitInputReader != nullptr) waitInputReader();
}

WaitEnd WaitForDescriptor(int fd, short events, int timeoutMs) {
  // Without a wake-up pipe a stop is noticed within a tenth of a second all the same.
  constexpr int slice = 100;
  const int wakeFd = WakeDescriptor();
  int left = timeoutMs;
  for (;;) {
    if (StopRequestPending() || HangupArrived()) return WaitEnd::Stopped;
    pollfd fds[3] = {{fd, events, 0}, {wakeFd, POLLIN, 0}, {waitInputFd, POLLIN, 0}};
    int wait = left;
    if (wakeFd < 0 && (wait < 0 || wait > slice)) wait = slice;
    const int ready = poll(fds, 3, wait);
    if (ready < 0 && errno != EINTR) return WaitEnd::Ready;  // the call that follows reports it
    if (ready > 0) {
      if ((fds[1].revents & POLLIN) != 0) DrainWake();
      if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && waitInputReader != nullptr) waitInputReader();
      if (StopRequestPending() || HangupArrived()) return WaitEnd::Stopped;
      if (fds[0].revents != 0) return WaitEnd::Ready;
    }
    if (ready == 0 && left >= 0) {
      left -= wait;
      if (left <= 0) return WaitEnd::TimedOut;
    }
  }
}

WaitEnd PauseUnlessStopped(int timeoutMs) { return WaitForDescriptor(-1, 0, timeoutMs); }

void CatchWaysOut() { CatchWaysOut(TerminalSignalHandlers{}); }

void CatchWaysOut(const TerminalSignalHandlers& terminal) {
  if (caught) ReleaseWaysOut();
  WakeDescriptor();
  firstStopSignal.store(0);
  savedActionCount = 0;
  for (const int signal : stopSignals) Install(signal, &OnStopSignal, SA_RESTART);
  // A crash may be a stack overflow: its handler runs on a stack of its own when none is set.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t ours{};
    ours.ss_sp = altStack;
    ours.ss_size = sizeof altStack;
    altStackInstalled = sigaltstack(&ours, nullptr) == 0;
  }
  constexpr int fatalFlags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  for (const int signal : crashSignals) Install(signal, &OnFatalSignal, fatalFlags);
  const auto installUnlessIgnored = [](int signal) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) return;
    Install(signal, &OnFatalSignal, fatalFlags);
  };
  for (const int signal : otherFatalSignals) installUnlessIgnored(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) installUnlessIgnored(signal);
  if (terminal.suspend != nullptr) Install(SIGTSTP, terminal.suspend, SA_RESTART);
  if (terminal.resume != nullptr) Install(SIGCONT, terminal.resume, SA_RESTART);
  if (terminal.resize != nullptr) Install(SIGWINCH, terminal.resize, SA_RESTART);
  caught = true;
}

void ReleaseWaysOut() noexcept {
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
  caught = false;
}

bool WaysOutCaught() noexcept { return caught; }

bool StopSignalArrived() noexcept {
  if (StopRequestPending() || HangupArrived()) return true;
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (const int signal : stopSignals) {
    if (sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

void EndByStop() noexcept {
  const int signal = firstStopSignal.load();
  if (signal == 0) return;
  RaiseWithAction(signal, nullptr);
}

}  // namespace typestik
