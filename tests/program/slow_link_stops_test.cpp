// Stops and job control over a slow link (support/posix/slow_link.h), at every latency of the cursor
// position answers: a stop at a prompt leaves the shell a line of its own; a stopped job is ended
// by a stop signal and SIGCONT without a byte written to the shell's terminal, and continued by
// "fg" it ends by the stop key; the stop key typed during a pass that then fails ends it without a
// word. No piece of an answer ever reaches the screen.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/posix/pty_session.h"
#include "support/same_bytes.h"
#include "support/posix/terminal_settings.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

struct Latency {
  const char* name;
  SlowLink link;
};

SlowLink Held(std::chrono::milliseconds delay) { return SlowLink{SlowLink::Answers::Hold, delay}; }

const Latency latencies[] = {
    {"At0ms", Held(0ms)},       {"At150ms", Held(150ms)},   {"At300ms", Held(300ms)},
    {"At600ms", Held(600ms)},   {"At1000ms", Held(1000ms)}, {"Never", SlowLink{SlowLink::Answers::Drop}},
};

void PrintTo(const Latency& l, std::ostream* out) { *out << l.name; }

// The terminal's echo writes an answer's Esc as "^[", and its digits end in "R".
bool ShowsAnAnswer(const PtySession& s) { return s.ScreenContains("^[") || s.ScreenContains(";1R"); }

class SlowLinkStopsTest : public ::testing::TestWithParam<Latency>, protected ProgramInDirectory {
 protected:
  std::unique_ptr<PtySession> Start(std::vector<std::string> argv, PtyOptions options = {}) const {
    options.link = GetParam().link;
    return ProgramInDirectory::Start(options, argv);
  }

  // An interactive shell behind the link.
  std::unique_ptr<PtySession> StartShell() const {
    PtyOptions options;
    const std::vector<std::string> shell = shell::Interactive(options);
    return Start(shell, options);
  }

  // typestik started from the shell, "xy" typed at its name prompt; its process id, 0 when a step
  // failed (the failure reported).
  int AtTheNamePromptWithXy(PtySession& s) const {
    const int pid = StartInShell(s);
    if (pid <= 0) {
      ADD_FAILURE() << "typestik did not start\n" << s.Screen();
      return 0;
    }
    if (!s.WaitForText(namePrompt, 15s)) {
      ADD_FAILURE() << "no name prompt\n" << s.Screen();
      return 0;
    }
    s.Type("xy");
    if (!s.WaitForText(namePrompt + "xy")) {
      ADD_FAILURE() << "\"xy\" not shown\n" << s.Screen();
      return 0;
    }
    return pid;
  }

  // typestik started from the shell; its process id.
  int StartInShell(PtySession& s) const {
    std::filesystem::remove(dir.File("pid"));
    if (!shell::WaitForPrompt(s)) return 0;
    s.Type(shell::TypestikLine());
    return shell::WaitForPid(s, dir.path());
  }
};

// Stopped at a prompt with an answer half typed: the shell's next line is a row of its own,
// right below the answer.
TEST_P(SlowLinkStopsTest, AStopAtAPromptLeavesTheShellALineOfItsOwn) {
  auto s = Start({"/bin/sh", "-c", TypestikBinary() + "; echo AFTER $?"});
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("xy");
  ASSERT_TRUE(s->WaitForText(namePrompt + "xy")) << s->Screen();
  s->Type(keys::CtrlBackslash);
  ASSERT_TRUE(s->WaitForText("AFTER 0", 15s)) << s->Screen();
  int row = 0;
  for (int r = 1; r <= 25; ++r) {
    if (s->Row(r) == "AFTER 0") row = r;
  }
  ASSERT_GT(row, 1) << s->Screen();
  EXPECT_EQ(s->Row(row - 1), namePrompt + "xy") << s->Screen();
  EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
}

// Suspended at the name prompt, once the answer at start has come or while it may still be on its
// way, then ended by a stop signal and SIGCONT, as "kill %1" sends them: no byte reaches the
// shell's terminal, and the shell goes on with it.
TEST_P(SlowLinkStopsTest, AStoppedJobEndsByAStopSignalWithoutTouchingTheTerminal) {
  struct StopCase {
    int stop;
    std::chrono::milliseconds suspendAfter;  // from the prompt on the screen
  };
  for (const StopCase& c : {StopCase{SIGTERM, 1200ms}, StopCase{SIGHUP, 1200ms}, StopCase{SIGTERM, 0ms}}) {
    const int stop = c.stop;
    SCOPED_TRACE(std::string(strsignal(stop)) + ", suspended " + std::to_string(c.suspendAfter.count()) +
                 " ms after the prompt");
    auto s = StartShell();
    const int pid = AtTheNamePromptWithXy(*s);
    ASSERT_GT(pid, 0);
    // The test's own timing: the answer at start has come by 1.2 s at every latency held back;
    // at 0 it may still be on its way.
    s->Pump(c.suspendAfter);
    const std::size_t beforeStop = s->Output().size();
    kill(pid, SIGTSTP);
    ASSERT_TRUE(shell::WaitForStopped(*s, pid, beforeStop));
    shell::ExpectStoppedJobEndsQuietly(*s, pid, stop);
    EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
    s->Type("exit" + keys::Enter);
    s->WaitForExit();
  }
}

// Suspended at the name prompt, continued by "fg" (the cursor asked over the slow link), then
// stopped by the stop key: it ends, and the shell goes on on a line of its own, with no piece of
// an answer on the screen.
TEST_P(SlowLinkStopsTest, ContinuedByFgItEndsByTheStopKeyAndLeavesTheShellALine) {
  auto s = StartShell();
  const int pid = AtTheNamePromptWithXy(*s);
  ASSERT_GT(pid, 0);
  s->Pump(1200ms);  // the test's own timing: the answer at start has come, at every latency held back
  std::size_t before = s->Output().size();
  kill(pid, SIGTSTP);
  ASSERT_TRUE(shell::WaitForStopped(*s, pid, before));
  const int asked = s->PositionRequests();
  s->Type("fg" + keys::Enter);
  ASSERT_TRUE(s->WaitForPositionRequest(asked));  // resumed, the cursor asked for over the link
  before = s->Output().size();
  s->Type(keys::CtrlBackslash);
  const bool ended = WaitForState(*s, pid, std::string("Z") + '\0', 10s);
  if (!ended) kill(pid, SIGKILL);
  EXPECT_TRUE(ended) << "still running after the stop key\n" << s->Screen();
  ASSERT_TRUE(shell::WaitForPrompt(*s, before));
  s->Type("echo AFTER" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("$ echo AFTER", 5s)) << s->Screen();
  EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
  bool ownLine = false;
  for (int r = 1; r <= 25; ++r) ownLine = ownLine || s->Row(r) == "$ echo AFTER";
  EXPECT_TRUE(ownLine) << s->Screen();
  s->Type("exit" + keys::Enter);
  s->WaitForExit();
}

// The stop key typed once the pass has begun, before its first write fails (a NEW.ORV that is
// /dev/full, its first write held until the key is in): the key is read during the pass or by the
// ending's first check point, so the ending shows nothing and sounds nothing.
TEST_P(SlowLinkStopsTest, TheStopKeyBeforeAWriteFailsInThePassEndsItWithoutAWord) {
  std::string catalog;
  for (int i = 0; i < 1000; ++i) catalog += std::to_string(i) + std::string(90, 'A') + "\r\n";
  dir.Write("CAT.ORV", catalog);
  std::filesystem::create_symlink("/dev/full", dir.File("NEW.ORV"));
  PtyOptions options;
  options.environment = {{"LD_PRELOAD", TYPESTIK_SYSTEM_CALL_SHIM},
                         {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                         {"TYPESTIK_SHIM_FILE", "full"},
                         {"TYPESTIK_SHIM_HOLD_AT_WRITE", dir.File("release")}};
  auto s = Start({TypestikBinary()}, options);
  ASSERT_TRUE(s->WaitForText(namePrompt, 15s)) << s->Screen();
  s->Type("cat" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  s->Type("G" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("Working......", 15s)) << s->Screen();
  s->Type(keys::CtrlBackslash);
  // Nothing outside the program shows that it has taken the key (read, or waiting in its
  // terminal's input for the ending's first check point) before the write is let go: a pause
  // stands for it.
  s->Pump(300ms);
  dir.Write("release", "");
  EXPECT_EQ(s->WaitForExit(), 0) << s->Screen();
  EXPECT_FALSE(s->ScreenContains("UNABLE TO WRITE")) << s->Screen();
  EXPECT_FALSE(s->ScreenContains("Finished")) << s->Screen();
  EXPECT_EQ(s->BellCount(), 0);
  EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
}

INSTANTIATE_TEST_SUITE_P(Latencies, SlowLinkStopsTest, ::testing::ValuesIn(latencies),
                         [](const ::testing::TestParamInfo<Latency>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace typestik::testing
