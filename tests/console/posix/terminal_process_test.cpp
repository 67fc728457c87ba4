// The console in a child process whose controlling terminal is a pseudo-terminal, as typestik
// runs: every way out (the stop key, the stop signals, a hangup, exit(), crashes, a suspend)
// leaves the terminal's settings as they were.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "console/posix/terminal_device.h"
#include "core/termination.h"
#include "console/rendered_screen.h"
#include "support/case_names.h"
#include "support/posix/terminal_settings.h"
#include "support/posix/wait_for.h"

namespace typestik {
namespace {

using namespace std::chrono_literals;
using testing::SameSettings;
using testing::WaitFor;
using test_support::PrintTo;  // cases print as their names

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// What the parent does once the child's output holds `awaited`: type `keys`, or send `signal`,
// or close the terminal.
struct Step {
  std::string awaited;
  std::string keys;
  int signal = 0;
  bool hangUp = false;
  bool expectStopped = false;  // wait until the child has stopped, check, then continue it
};

struct ChildRun {
  int status = 0;
  bool finished = false;
  std::string output;
  termios before{};
  termios after{};
  termios whileStopped{};
  termios afterResume{};
};

// The console as typestik sets it up, on the controlling terminal.
std::unique_ptr<TerminalDevice> StartTypestikConsole() {
  auto device = TerminalDevice::OpenHostTerminal();
  ConnectConsole(*device);
  StartProgram();
  StartConsole();
  return device;
}

// Shows a line and asks one; the end of the program (a stop, or Enter) exits with status 0.
void AskOneLine() {
  auto device = StartTypestikConsole();
  ShowText(MakeText("SHOWN"));
  EndScreenLine();
  const TextValue prompt = MakeText("ASK > ");
  try {
    PromptedInput(&prompt, suppressQuestionMark);
    const TextValue answer = TakeTextItem();
    EndProgram();
    (void)answer;
  } catch (const ProgramEnded&) {
    // ends below
  }
  std::_Exit(0);
}

// In the child, an exception must not reach the test framework (which would go on running tests
// in the child): one that escapes terminates, as in typestik itself.
void RunInChild(const std::function<void()>& body) noexcept { body(); }

// In the child: where it reports terminal settings to the test.
int childReportFd = -1;

// In the child: runs `job` in a process group of its own in the terminal's foreground, as a shell
// runs a command, so that it can be stopped; reports the settings while it is stopped and after it
// is continued, and exits as the job does.
[[noreturn]] void RunAsShellJob(const std::function<void()>& job) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    while (tcgetpgrp(STDIN_FILENO) != getpid()) std::this_thread::sleep_for(1ms);
    RunInChild(job);
    std::_Exit(98);
  }
  std::signal(SIGTTOU, SIG_IGN);
  setpgid(pid, pid);
  tcsetpgrp(STDIN_FILENO, pid);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid) std::_Exit(97);
    if (WIFSTOPPED(status)) {
      termios settings{};
      tcgetattr(STDIN_FILENO, &settings);
      [[maybe_unused]] ssize_t n = write(childReportFd, &settings, sizeof settings);
      tcsetpgrp(STDIN_FILENO, pid);
      kill(pid, SIGCONT);
      // The job takes the terminal over again: echo and line editing off.
      WaitFor("the terminal taken over again", [&] {
        return tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & (ECHO | ICANON)) == 0;
      });
      tcgetattr(STDIN_FILENO, &settings);
      n = write(childReportFd, &settings, sizeof settings);
      continue;
    }
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 96);
  }
}

ChildRun RunOnTerminal(const std::function<void()>& body, const std::vector<Step>& steps) {
  ChildRun run;
  int reportPipe[2];
  if (pipe(reportPipe) != 0) throw std::runtime_error("pipe");
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) throw std::runtime_error("forkpty");
  if (child == 0) {
    close(reportPipe[0]);
    childReportFd = reportPipe[1];
    setenv("LANG", "C.UTF-8", 1);
    setenv("TERM", "xterm", 1);
    termios settings{};
    tcgetattr(STDIN_FILENO, &settings);
    [[maybe_unused]] const ssize_t n = write(reportPipe[1], &settings, sizeof settings);
    RunInChild(body);
    std::_Exit(99);
  }
  close(reportPipe[1]);
  if (read(reportPipe[0], &run.before, sizeof run.before) != static_cast<ssize_t>(sizeof run.before)) {
    ADD_FAILURE() << "no settings from the child";
  }

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool answered = false;
  std::size_t next = 0;
  std::size_t searchFrom = 0;
  bool masterOpen = true;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      run.status = status;
      run.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the child hung; output so far: " << run.output;
      break;
    }
    if (!masterOpen) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0) std::this_thread::sleep_for(5ms);
    }
    if (!answered && run.output.find("\x1b[6n") != std::string::npos) {
      answered = true;
      [[maybe_unused]] const ssize_t n = write(master, "\x1b[1;1R", 6);
    }
    if (answered && next < steps.size()) {
      const Step& step = steps[next];
      const std::size_t at = run.output.find(step.awaited, searchFrom);
      if (at != std::string::npos) {
        searchFrom = at + step.awaited.size();
        ++next;
        if (!step.keys.empty()) {
          [[maybe_unused]] const ssize_t n = write(master, step.keys.data(), step.keys.size());
        }
        // Signals go to the terminal's foreground process group, as the keyboard's would.
        if (step.signal != 0) kill(-tcgetpgrp(master), step.signal);
        if (step.hangUp) {
          close(master);
          masterOpen = false;
        }
      }
    }
  }
  if (masterOpen) {
    // What is left to read, then the settings the terminal was left with.
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    tcgetattr(master, &run.after);
    close(master);
  }
  // A job-control run reports the settings seen while its job was stopped and after it resumed.
  if (read(reportPipe[0], &run.whileStopped, sizeof run.whileStopped) == static_cast<ssize_t>(sizeof(termios))) {
    [[maybe_unused]] const ssize_t n = read(reportPipe[0], &run.afterResume, sizeof run.afterResume);
  }
  close(reportPipe[0]);
  return run;
}

// The screen after the run, and what a line feed on its last row does: with the scroll region
// given back it scrolls the whole screen, row 1 included.
void ExpectScreenGivenBack(const ChildRun& run) {
  RenderedScreen rendered(25, 80);
  rendered.Feed(run.output);
  EXPECT_TRUE(rendered.cursorVisible());
  rendered.Feed("\x1b[1;1H\x1b[2Kfirst\x1b[2;1H\x1b[2Ksecond\x1b[25;1H\n");
  EXPECT_EQ(rendered.RowText(1), "second");
}

TEST(TerminalProcess, CtrlBackslashAtAPromptEndsTheProgramAndGivesEverythingBack) {
  const ChildRun run = RunOnTerminal([] { AskOneLine(); }, {{"ASK > ", "ab"}, {"b", "\x1c"}});
  ASSERT_TRUE(run.finished);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_TRUE(SameSettings(run.before, run.after));
  ExpectScreenGivenBack(run);
  RenderedScreen rendered(25, 80);
  rendered.Feed(run.output);
  EXPECT_EQ(rendered.RowText(2), "ASK > ab");  // the typed keys stay; no message
  EXPECT_EQ(rendered.Cursor(), std::make_pair(3, 1));  // the shell's prompt begins a row of its own
}

class StopSignalProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalProcessTest, AStopSignalAtAPromptEndsTheProgramCleanly) {
  Step signal{"ASK > ", "", GetParam()};
  const ChildRun run = RunOnTerminal([] { AskOneLine(); }, {signal});
  ASSERT_TRUE(run.finished);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_TRUE(SameSettings(run.before, run.after));
  ExpectScreenGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalProcessTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(TerminalProcess, ATerminalThatHangsUpEndsTheProgramWithoutHanging) {
  Step hangUp{"ASK > ", "", 0, true};
  const ChildRun run = RunOnTerminal([] { AskOneLine(); }, {hangUp});
  ASSERT_TRUE(run.finished);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// exit() from anywhere after the start still gives the terminal back.
TEST(TerminalProcess, ExitWithoutTheEndGivesTheTerminalBack) {
  const ChildRun run = RunOnTerminal(
      [] {
        auto device = StartTypestikConsole();
        ShowText(MakeText("SHOWN"));
        std::exit(5);
      },
      {});
  ASSERT_TRUE(run.finished);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 5);
  EXPECT_TRUE(SameSettings(run.before, run.after));
  ExpectScreenGivenBack(run);
}

struct CrashCase {
  const char* name;
  int signal;
  void (*crash)();
};

class CrashProcessTest : public ::testing::TestWithParam<CrashCase> {};

// The terminal is given back first, then the signal goes on to kill the process as it would have.
TEST_P(CrashProcessTest, ACrashGivesTheTerminalBackAndStillKills) {
  const CrashCase c = GetParam();
  const ChildRun run = RunOnTerminal(
      [crash = c.crash] {
        auto device = StartTypestikConsole();
        ShowText(MakeText(std::string(100, 'x')));  // the cursor hidden and shown, a scroll owed
        crash();
      },
      {});
  ASSERT_TRUE(run.finished);
  if (WIFSIGNALED(run.status)) {
    EXPECT_EQ(WTERMSIG(run.status), c.signal);
  } else {
    // A sanitizer's handler, run after ours, reports the crash and exits instead.
    EXPECT_TRUE(sanitized) << "exited with " << WEXITSTATUS(run.status);
  }
  EXPECT_TRUE(SameSettings(run.before, run.after));
  ExpectScreenGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashProcessTest,
    ::testing::Values(CrashCase{"segv", SIGSEGV, [] { std::raise(SIGSEGV); }},
                      CrashCase{"abort", SIGABRT, [] { std::abort(); }},
                      CrashCase{"uncaught", SIGABRT, [] { throw std::runtime_error("uncaught"); }},
                      CrashCase{"bus", SIGBUS, [] { std::raise(SIGBUS); }},
                      CrashCase{"fpe", SIGFPE, [] { std::raise(SIGFPE); }},
                      CrashCase{"ill", SIGILL, [] { std::raise(SIGILL); }}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// A suspend gives the terminal back while the program is stopped and takes it over again on
// resume; the line typed afterwards is read as usual.
TEST(TerminalProcess, ASuspendGivesTheTerminalBackUntilTheProgramResumes) {
  Step suspend{"ASK > ", "", SIGTSTP};
  Step typeAfter{"\x1b[1;24r", "ok\r"};  // the scroll region set again after the resume
  const ChildRun run = RunOnTerminal(
      [] {
        RunAsShellJob([] {
          auto device = StartTypestikConsole();
          const TextValue prompt = MakeText("ASK > ");
          PromptedInput(&prompt, suppressQuestionMark);
          const TextValue answer = TakeTextItem();
          std::_Exit(answer.view() == "ok" ? 10 : 11);
        });
      },
      {suspend, typeAfter});
  ASSERT_TRUE(run.finished);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 10);
  EXPECT_TRUE(SameSettings(run.before, run.whileStopped));
  EXPECT_NE(run.afterResume.c_cflag, 0u);  // reported at all
  EXPECT_EQ(run.afterResume.c_lflag & (ECHO | ICANON), 0u);
}

}  // namespace
}  // namespace typestik
