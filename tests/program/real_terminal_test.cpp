// The whole program in the situations real terminals bring, on a pseudo-terminal: windows that
// change size or are very tall, an Esc joined to the next key, a large paste, the stop key inside
// a script, a job put in the background, the very end with keys still arriving, and a small
// address space.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/posix/pty_session.h"
#include "support/same_bytes.h"
#include "support/posix/terminal_settings.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

std::string Record(int number, char label = ' ') {
  std::string record = std::to_string(number);
  while (record.size() < 95) record += static_cast<char>('A' + record.size() % 26);
  return label == ' ' ? record : expected::StampedRecord(record, label);
}

class RealTerminalTest : public ::testing::Test, protected ProgramInDirectory {
 protected:
  // The rows of the screen from `first` on, trailing blanks removed.
  static std::vector<std::string> Rows(const PtySession& s, int first, int last) {
    std::vector<std::string> rows;
    for (int r = first; r <= last; ++r) rows.push_back(s.Row(r));
    return rows;
  }
};

// --- a window that changes size

struct ResizeCase {
  const char* name;
  int fromRows;
  int toRows;
  // Where the resize comes: 0 at the name prompt, 1 at the letter prompt, 2 during the pass.
  int stage;
};

// After the resize the dialogue goes on readably: every line below the one before, or the window
// scrolling; nothing written over; the terminal's last row (whatever the new height) kept; the
// cursor where the program has it.
void PrintTo(const ResizeCase& c, std::ostream* out) { *out << c.name; }

class ResizeTest : public RealTerminalTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ResizeTest, TheDialogueGoesOnReadablyInTheNewHeight) {
  const ResizeCase& c = GetParam();
  const std::string fifo = dir.File("SLO.ORV");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  PtyOptions options;
  options.rows = c.fromRows;
  options.shownBefore = EarlierRows(c.fromRows);
  auto s = Start(options);
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  if (c.stage == 0) {
    s->Resize(c.toRows, 80);
    ASSERT_TRUE(s->WaitForSignalTaken(SIGWINCH));
  }
  s->Type("slo" + keys::Enter);
  // The source is a FIFO: its writer is there once the program has opened it.
  int writer = -1;
  ASSERT_TRUE(s->WaitUntil("the program's open of the source FIFO", [&] {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  }));
  fcntl(writer, F_SETFL, 0);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  if (c.stage == 1) {
    s->Resize(c.toRows, 80);
    ASSERT_TRUE(s->WaitForSignalTaken(SIGWINCH));
  }
  // Enough refusals to fill the new window and scroll it.
  const int refusals = c.stage == 2 ? 0 : 8;
  const std::string refusal = "MUST BE A SINGLE LETTER!";
  const auto refusalsShown = [&] {
    int count = 0;
    for (std::size_t at = s->Output().find(refusal); at != std::string::npos; at = s->Output().find(refusal, at + 1)) {
      ++count;
    }
    return count;
  };
  for (int i = 0; i < refusals; ++i) {
    s->Type("MM" + keys::Enter);
    ASSERT_TRUE(s->WaitForText(refusal)) << s->Screen();
    ASSERT_TRUE(s->WaitUntil("refusal " + std::to_string(i + 1), [&] { return refusalsShown() > i; }));
    ASSERT_TRUE(s->WaitForCursorAfter(letterPrompt));
  }
  // Whatever the new height, the dialogue keeps off the terminal's last row.
  if (c.stage < 2) {
    EXPECT_EQ(s->Row(c.toRows), "") << s->Screen();
    EXPECT_LT(s->CursorRow(), c.toRows) << s->Screen();
  }
  s->Type("G" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("Working......")) << s->Screen();
  const std::string record = Record(1) + "\r\n";
  ASSERT_EQ(write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  if (c.stage == 2) {
    s->Resize(c.toRows, 80);
    ASSERT_TRUE(s->WaitForSignalTaken(SIGWINCH));
  }
  close(writer);
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  EXPECT_EQ(s->WaitForExit(), 0);

  const int rows = c.toRows;
  // The dialogue's last lines, in order, directly above the cursor's row, which is the one after
  // "Finished"; the terminal's last row holds nothing.
  const std::vector<std::string> tail = expected::Dialogue("slo", refusals, "MM", "MUST BE A SINGLE LETTER!", "G");
  EXPECT_EQ(s->Row(rows), "") << s->Screen();
  const int finishedRow = s->CursorRow() - 1;
  ASSERT_GE(finishedRow, static_cast<int>(tail.size())) << s->Screen();
  EXPECT_EQ(Rows(*s, finishedRow - static_cast<int>(tail.size()) + 1, finishedRow), tail) << s->Screen();
  // The window reaches the row above the new last row: the line end after "Finished" on its
  // last row scrolled it there, once the refusals had filled it.
  if (c.stage == 2 && c.toRows > c.fromRows) {
    // "Finished" follows "Working......" in the row below, one of the window's new rows. The
    // resize comes once "Working......" shows: when it is taken before that line's end, the line
    // end already goes down into the grown window, one row lower.
    EXPECT_TRUE(finishedRow == c.fromRows - 1 || finishedRow == c.fromRows) << s->Screen();
  } else if (rows <= 255) {
    EXPECT_EQ(finishedRow, rows - 2) << s->Screen();
  }
  EXPECT_TRUE(SameSettings(s->TerminalSettings(), s->SettingsBefore()));
}

INSTANTIATE_TEST_SUITE_P(
    GrowAndShrink, ResizeTest,
    ::testing::Values(ResizeCase{"GrowAtTheNamePrompt", 25, 35, 0}, ResizeCase{"ShrinkAtTheNamePrompt", 35, 25, 0},
                      ResizeCase{"GrowAtTheLetterPrompt", 25, 35, 1},
                      ResizeCase{"ShrinkAtTheLetterPrompt", 35, 25, 1},
                      ResizeCase{"GrowDuringThePass", 25, 35, 2}, ResizeCase{"ShrinkDuringThePass", 35, 25, 2},
                      ResizeCase{"GrowPast255Rows", 25, 300, 1}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

// A terminal of 300 rows: the prompt stands on its row 299, the last row is kept.
TEST_F(RealTerminalTest, ATerminalTallerThan255RowsUsesItsLastRows) {
  PtyOptions options;
  options.rows = 300;
  options.shownBefore = EarlierRows(300);
  auto s = Start(options);
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  ASSERT_TRUE(s->WaitForCursorAfter(namePrompt));
  EXPECT_EQ(s->Row(299), namePrompt.substr(0, namePrompt.size() - 1));
  EXPECT_EQ(s->CursorRow(), 299);
  EXPECT_EQ(s->Row(300), "");
  EXPECT_EQ(s->Row(285), "Typestik, Version 3");
  s->Type(keys::CtrlBackslash);
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_EQ(s->Row(300), "");
}

// --- keys

// tmux and GNU screen pass an Esc and a quick next key on as one sequence: the Esc still erases
// the answer, and the key after it is kept.
TEST_F(RealTerminalTest, AnEscJoinedToTheNextKeyErasesTheAnswerAndKeepsTheKey) {
  dir.Write("SMALL.ORV", Record(1) + "\r\n");
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("xyz" + keys::Escape + "small" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  s->Type("S" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_EQ(dir.Read("NEW.ORV"), Record(1, 'S') + "\r\n");
}

// A paste of thousands of short lines at the letter prompt: each is refused with a beep, but the
// stop key typed behind them acts at once.
TEST_F(RealTerminalTest, TheStopKeyActsAtOnceBehindALargePaste) {
  dir.Write("CAT.ORV", Record(1) + "\r\n");
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("cat" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  std::string paste;
  while (paste.size() < 16 * 1024) paste += "ab" + keys::Enter;
  EXPECT_TRUE(s->TypeWithin(paste, 10s)) << "the program stopped reading the terminal";
  EXPECT_TRUE(s->TypeWithin(keys::CtrlBackslash, 5s));
  EXPECT_EQ(s->WaitForExit(5s), 0) << "still running after the stop key\n" << s->Screen();
  EXPECT_FALSE(s->ScreenContains("Finished"));
  EXPECT_TRUE(SameSettings(s->TerminalSettings(), s->SettingsBefore()));
}

// The stop key ends typestik alone: the script that started it goes on.
TEST_F(RealTerminalTest, TheStopKeyEndsTypestikAloneNotTheScriptAroundIt) {
  auto s = Start({}, {"/bin/sh", "-c", TypestikBinary() + "; printf '\\nAFTER %s\\n' $?"});
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("ab" + keys::CtrlBackslash);
  EXPECT_TRUE(s->WaitForText("AFTER 0")) << s->Screen();
  EXPECT_EQ(s->WaitForExit(), 0);
}

// Ctrl+C is an ordinary key, and SIGINT a stop request, until the very end: arriving without
// pause while the last beep plays and the program ends (typed once the terminal has its own
// settings back, Ctrl+C is SIGINT again), they never kill the program, which exits with status 0.
TEST_F(RealTerminalTest, CtrlCAndSigintAtTheEndLeaveTheExitStatusZero) {
  dir.Write("CAT.ORV", Record(1) + "\r\n");
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
    s->Type("cat" + keys::Enter);
    ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
    s->Type("G" + keys::Enter);
    ASSERT_TRUE(s->WaitForText("Working......")) << s->Screen();
    // Sent through a descriptor of the process, so that no signal can reach another process
    // that is given its number once it has been reaped.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, s->pid(), 0));
    ASSERT_GE(process, 0);
    std::atomic<bool> ended{false};
    std::thread interrupter([&] {
      while (!ended.load()) syscall(SYS_pidfd_send_signal, process, SIGINT, nullptr, 0);
    });
    int status = -1;
    // Under the address sanitizer a program flooded with signals now and then needs over 10 s
    // to reach its end: the bound is for a program that never ends, not for a slow one.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (status == -1 && std::chrono::steady_clock::now() < deadline) {
      s->TypeWithin(std::string(16, '\x03'), 20ms);
      status = s->WaitForExit(1ms);
    }
    ended.store(true);
    interrupter.join();
    close(process);
    EXPECT_EQ(status, 0);
  }
}

// --- a job of the shell

// The stop key at a prompt: the shell goes on with the terminal as it had it.
void StopAndBackToTheShell(PtySession& s, const termios& shell) {
  const std::size_t before = s.Output().size();
  s.Type(keys::CtrlBackslash);
  ASSERT_TRUE(shell::WaitForPrompt(s, before));
  s.Type("echo AFTER" + keys::Enter);
  EXPECT_TRUE(s.WaitForText("AFTER")) << s.Screen();
  EXPECT_TRUE(SameSettings(s.TerminalSettings(), shell));
  s.Type("exit" + keys::Enter);
  s.WaitForExit();
}

// "typestik &" in an interactive shell stops at once (it needs the terminal); "bg" continues it
// in the background, where it must not touch the terminal; "fg" gives it the terminal.
TEST_F(RealTerminalTest, InTheBackgroundItLeavesTheTerminalToTheShell) {
  PtyOptions options;
  auto s = Start(options, shell::Interactive(options));
  ASSERT_TRUE(shell::WaitForPrompt(*s));
  const termios shell = s->TerminalSettings();
  s->Type(shell::TypestikLine(true));
  const int pid = shell::WaitForPid(*s, dir.path());
  ASSERT_GT(pid, 0) << s->Screen();
  ASSERT_TRUE(WaitForState(*s, pid, "T", 10s)) << "not stopped\n" << s->Screen();
  const long switches = ContextSwitches(pid);
  const std::size_t beforeBg = s->Output().size();
  s->Type("bg" + keys::Enter);
  ASSERT_TRUE(WaitForStoppedAgain(*s, pid, switches));
  ASSERT_TRUE(shell::WaitForPrompt(*s, beforeBg));
  const termios background = s->TerminalSettings();
  EXPECT_TRUE(SameSettings(background, shell)) << "the shell's terminal was changed\n" << s->Screen();
  EXPECT_NE(background.c_lflag & ECHO, 0u);
  EXPECT_FALSE(s->ScreenContains("Typestik, Version 3")) << s->Screen();
  s->Type("fg" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  StopAndBackToTheShell(*s, shell);
}

// Stopped by SIGTSTP from elsewhere while it has the terminal, then "bg": the shell keeps its
// terminal until "fg".
TEST_F(RealTerminalTest, SuspendedAndContinuedInTheBackgroundItWaitsForFg) {
  PtyOptions options;
  auto s = Start(options, shell::Interactive(options));
  ASSERT_TRUE(shell::WaitForPrompt(*s));
  const termios shell = s->TerminalSettings();
  s->Type(shell::TypestikLine());
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  const int pid = shell::WaitForPid(*s, dir.path());
  ASSERT_GT(pid, 0);
  const std::size_t beforeStop = s->Output().size();
  kill(pid, SIGTSTP);
  ASSERT_TRUE(shell::WaitForStopped(*s, pid, beforeStop));
  EXPECT_TRUE(SameSettings(s->TerminalSettings(), shell));
  const long switches = ContextSwitches(pid);
  const std::size_t beforeBg = s->Output().size();
  s->Type("bg" + keys::Enter);
  ASSERT_TRUE(WaitForStoppedAgain(*s, pid, switches));
  ASSERT_TRUE(shell::WaitForPrompt(*s, beforeBg));
  EXPECT_TRUE(SameSettings(s->TerminalSettings(), shell)) << "taken in the background\n" << s->Screen();
  const int asked = s->PositionRequests();
  s->Type("fg" + keys::Enter);
  ASSERT_TRUE(s->WaitForPositionRequest(asked));
  EXPECT_FALSE(SameSettings(s->TerminalSettings(), shell)) << "not taken back by fg\n" << s->Screen();
  StopAndBackToTheShell(*s, shell);
}

// Suspended at the letter prompt with half an answer typed, then "fg": the shell's lines stay,
// and the dialogue goes on below them, the answer so far shown again where it is edited, so that
// erasing it never reaches the shell's text. The terminal's last row stays unused.
TEST_F(RealTerminalTest, ResumedByFgTheDialogueGoesOnBelowTheShellsLines) {
  dir.Write("CAT.ORV", Record(1) + "\r\n");
  PtyOptions options;
  options.shownBefore = EarlierRows(25);  // the shell starts on the last row: every line scrolls
  auto s = Start(options, shell::Interactive(options));
  ASSERT_TRUE(shell::WaitForPrompt(*s));
  const termios shell = s->TerminalSettings();
  ASSERT_GT(shell::SuspendedAtTheLetterPrompt(*s, dir.path(), "cat", "AB"), 0);
  const int asked = s->PositionRequests();
  s->Type("fg" + keys::Enter);
  // Taken back: the cursor asked for, and the answer so far shown again after the cursor.
  ASSERT_TRUE(s->WaitUntil("the dialogue taken back below \"$ fg\"", [&] {
    const std::string row = s->Row(s->CursorRow());
    return s->PositionRequests() > asked && s->CursorVisible() && row.ends_with("AB") &&
           s->CursorColumn() == static_cast<int>(row.size()) + 1 && s->ScreenContains("$ fg");
  }));
  // From the prompt's row to the row above the cursor: the answer, the shell's lines (dash
  // reports the stop right after the answer).
  const auto findRow = [&](const std::string& text) {
    for (int r = 1; r <= 25; ++r) {
      if (s->Row(r).starts_with(text)) return r;
    }
    return 0;
  };
  const int promptRow = findRow(letterPrompt + "AB");
  ASSERT_GT(promptRow, 0) << s->Screen();
  ASSERT_GT(s->CursorRow(), promptRow + 2) << s->Screen();
  std::vector<std::string> expected = Rows(*s, promptRow, s->CursorRow() - 1);
  EXPECT_NE(std::find(expected.begin(), expected.end(), "$ fg"), expected.end()) << s->Screen();
  const std::size_t beforeEnd = s->Output().size();
  s->Type(keys::Backspace + keys::Backspace + "M" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ASSERT_TRUE(shell::WaitForPrompt(*s, beforeEnd));
  EXPECT_EQ(s->Row(25), "") << s->Screen();
  s->Type("echo STATUS $?" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("STATUS 0")) << s->Screen();
  EXPECT_TRUE(SameSettings(s->TerminalSettings(), shell));
  EXPECT_EQ(dir.Read("NEW.ORV"), Record(1, 'M') + "\r\n");
  for (const char* line : {"M", "Working......", "Finished", "$ echo STATUS $?", "STATUS 0"}) {
    expected.push_back(line);
  }
  const int newPromptRow = findRow(letterPrompt + "AB");
  ASSERT_GT(newPromptRow, 0) << s->Screen();
  EXPECT_EQ(Rows(*s, newPromptRow, newPromptRow + static_cast<int>(expected.size()) - 1), expected)
      << s->Screen();
  s->Type("exit" + keys::Enter);
  s->WaitForExit();
}

// A stopped job (suspended by SIGTSTP from elsewhere with half a name typed, or started with "&"
// and waiting for "fg") is ended by a stop signal followed by SIGCONT, as "kill %1" and timeout
// send them: it ends without writing a byte to the terminal, which is the shell's, and without
// changing its settings.
TEST_F(RealTerminalTest, AStopSignalEndsAStoppedJobWhenItIsContinued) {
  for (const bool background : {false, true}) {
    for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(background ? "started in the background, " : "suspended, ") + strsignal(stop));
      PtyOptions options;
      auto s = Start(options, shell::Interactive(options));
      ASSERT_TRUE(shell::WaitForPrompt(*s));
      const termios shell = s->TerminalSettings();
      std::filesystem::remove(dir.File("pid"));
      std::size_t beforeStop = s->Output().size();
      s->Type(shell::TypestikLine(background));
      if (!background) {
        ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
        s->Type("xy");
        ASSERT_TRUE(s->WaitForText("xy")) << s->Screen();
      }
      const int pid = shell::WaitForPid(*s, dir.path());
      ASSERT_GT(pid, 0);
      if (!background) {
        beforeStop = s->Output().size();
        kill(pid, SIGTSTP);
      }
      ASSERT_TRUE(shell::WaitForStopped(*s, pid, beforeStop));
      shell::ExpectStoppedJobEndsQuietly(*s, pid, stop);
      EXPECT_TRUE(SameSettings(s->TerminalSettings(), shell));
      s->Type("exit" + keys::Enter);
      s->WaitForExit();
    }
  }
}

// A script run in a terminal calls "timeout 2 typestik": timeout runs it in a process group of
// its own, outside the terminal's foreground, where it waits to be brought to the foreground
// without touching the terminal; timeout's SIGTERM ends it, and the script goes on with
// timeout's status.
TEST_F(RealTerminalTest, UnderTimeoutInAScriptItEndsWithTimeoutsStatus) {
  auto s = Start({}, {"/bin/sh", "-c", "timeout 2 " + TypestikBinary() + "; echo STATUS $?"});
  EXPECT_TRUE(s->WaitForText("STATUS 124", 10s)) << s->Screen();
  EXPECT_EQ(s->WaitForExit(5s), 0);
  EXPECT_LACKS(s->Output(), "\x1b") << "written to the terminal";
  EXPECT_TRUE(SameSettings(s->TerminalSettings(), s->SettingsBefore()));
}

// --- the end, as the shell finds the terminal

// The end leaves the cursor at the start of a row, so that what the shell writes next begins a
// line of its own: below the answer of a prompt that was stopped, and right below "Finished",
// which ends at column 1 already.
TEST_F(RealTerminalTest, TheShellGoesOnAtTheStartOfTheRowAfterTheEnd) {
  dir.Write("CAT.ORV", Record(1) + "\r\n");
  struct EndCase {
    const char* name;
    std::string nameAnswer;    // typed at the name prompt
    std::string letterAnswer;  // typed at the letter prompt, when the name is given
    bool stop;                 // the stop key, once the keys are shown
    std::string rowAbove;      // the row above the shell's line
  };
  const EndCase cases[] = {
      {"stopped with an answer half typed", "xy", "", true, namePrompt + "xy"},
      {"stopped at a prompt with nothing typed", "cat" + keys::Enter, "", true,
       expected::TrimmedRight(letterPrompt)},
      {"at its end", "cat" + keys::Enter, "G" + keys::Enter, false, "Finished"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Start({}, {"/bin/sh", "-c", TypestikBinary() + "; echo AFTER $?"});
    ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
    s->Type(c.nameAnswer);
    if (c.nameAnswer.ends_with(keys::Enter)) {
      ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
      s->Type(c.letterAnswer);
    } else {
      ASSERT_TRUE(s->WaitForText(c.nameAnswer)) << s->Screen();
    }
    if (c.stop) {
      ASSERT_TRUE(s->WaitForCursorAfter(c.nameAnswer.ends_with(keys::Enter) ? letterPrompt + c.letterAnswer
                                                                            : namePrompt + c.nameAnswer));
      s->Type(keys::CtrlBackslash);
    }
    ASSERT_TRUE(s->WaitForText("AFTER 0")) << s->Screen();
    EXPECT_EQ(s->WaitForExit(), 0);
    int row = 0;
    for (int r = 1; r <= 25; ++r) {
      if (s->Row(r) == "AFTER 0") row = r;
    }
    ASSERT_GT(row, 1) << "not at the start of a row of its own\n" << s->Screen();
    EXPECT_EQ(s->Row(row - 1), c.rowAbove) << s->Screen();
  }
}

// A terminal that cannot place its cursor gets no escape sequence: one line on standard error
// names the way to run without the dialogue, and the status is 1.
TEST_F(RealTerminalTest, ADumbTerminalIsRefusedWithAPointerToTheScriptMode) {
  for (const char* term : {"dumb", "dumb-emacs-ansi"}) {
    SCOPED_TRACE(term);
    PtyOptions options;
    options.environment["TERM"] = term;
    auto s = Start(options);
    EXPECT_EQ(s->WaitForExit(), 1);
    EXPECT_EQ(s->Output(),
              "typestik: a dumb terminal cannot show the dialogue; use typestik --catalog NAME --letter L\r\n");
    EXPECT_TRUE(SameSettings(s->TerminalSettings(), s->SettingsBefore()));
  }
}

// --- files that make the program wait

struct BlockingCase {
  const char* name;
  // Sets up the directory; the program is then given the name "SLOW" and, when `letter`, the
  // letter G, after which it waits.
  void (*prepare)(const ScratchDirectory& dir);
  bool letter;
};

struct WayToStop {
  const char* name;
  int signal;  // 0: the stop key; -1: the terminal closed
};

constexpr WayToStop waysToStop[] = {
    {"the stop key", 0}, {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM},
    {"SIGHUP", SIGHUP},  {"SIGQUIT", SIGQUIT}, {"the terminal closed", -1},
};

// Stops the program in `way` and checks what every way must give: the end at once with status 0,
// no "Finished", and, but for SIGHUP and a closed terminal, the terminal as it was with its cursor.
void ExpectEndedAtOnce(PtySession& s, const WayToStop& way, const char* otherwise) {
  if (way.signal == 0) {
    s.Type(keys::CtrlBackslash);
  } else if (way.signal < 0) {
    s.CloseTerminal();
  } else {
    s.Signal(way.signal);
  }
  EXPECT_EQ(s.WaitForExit(2s), 0) << otherwise << "\n" << s.Screen();
  EXPECT_FALSE(s.ScreenContains("Finished"));
  if (way.signal != SIGHUP && way.signal >= 0) {
    EXPECT_TRUE(SameSettings(s.TerminalSettings(), s.SettingsBefore()));
    EXPECT_TRUE(s.CursorVisible());
  }
}

void PrintTo(const BlockingCase& c, std::ostream* out) { *out << c.name; }

class BlockingTest : public RealTerminalTest, public ::testing::WithParamInterface<BlockingCase> {};

// Waiting in an open or a read of a FIFO or a device, the program ends at once on every way to
// stop it, as a stop does: no "Finished", the terminal given back, status 0.
TEST_P(BlockingTest, EveryWayToStopEndsTheWaitAtOnce) {
  const BlockingCase& c = GetParam();
  for (const WayToStop& way : waysToStop) {
    SCOPED_TRACE(way.name);
    std::filesystem::remove(dir.File("SLOW.ORV"));
    std::filesystem::remove(dir.File("NEW.ORV"));
    c.prepare(dir);
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
    s->Type("slow" + keys::Enter);
    if (c.letter) {
      ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
      s->Type("G" + keys::Enter);
      ASSERT_TRUE(s->WaitForText("Working......")) << s->Screen();
    }
    ASSERT_TRUE(s->WaitForProgramAsleep());  // now waiting
    ASSERT_FALSE(s->Exited()) << s->Screen();
    ExpectEndedAtOnce(*s, way, "still waiting");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, BlockingTest,
    ::testing::Values(
        BlockingCase{"NewCatalogIsAFifoNobodyReads",
                     [](const ScratchDirectory& dir) {
                       dir.Write("SLOW.ORV", "a record\r\n");
                       mkfifo(dir.File("NEW.ORV").c_str(), 0644);
                     },
                     false},
        BlockingCase{"SourceIsAFifoNobodyWrites",
                     [](const ScratchDirectory& dir) { mkfifo(dir.File("SLOW.ORV").c_str(), 0644); }, true},
        BlockingCase{"SourceIsTheTerminal",
                     [](const ScratchDirectory& dir) {
                       std::filesystem::create_symlink("/dev/tty", dir.File("SLOW.ORV"));
                     },
                     true}),
    [](const ::testing::TestParamInfo<BlockingCase>& info) { return std::string(info.param.name); });

// A catalog piped in through a FIFO is read as the same catalog on disk would be: the LF after
// each CR skipped, the 26 ending the data.
TEST_F(RealTerminalTest, ACatalogPipedInThroughAFifoReadsAsOnDisk) {
  const std::string fifo = dir.File("PIPED.ORV");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("piped" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  s->Type("Q" + keys::Enter);
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string catalog = "abc\r\ndef\r\n" + Record(1) + "\r\n\x1a" "after the end\r\n";
  ASSERT_EQ(write(writer, catalog.data(), catalog.size()), static_cast<ssize_t>(catalog.size()));
  close(writer);
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_EQ(dir.Read("NEW.ORV"), "abc\r\ndef\r\n" + Record(1, 'Q') + "\r\n");
}

// A source FIFO whose writer stalls in the middle of the pass: the records relabelled so far are
// in NEW.ORV while the program waits for more, and stay there after a stop.
TEST_F(RealTerminalTest, RecordsRelabelledBeforeAStalledSourceReachTheNewCatalog) {
  const std::string fifo = dir.File("SLOW.ORV");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("slow" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  fcntl(writer, F_SETFL, 0);
  std::string records;
  std::string relabelled;
  for (int i = 0; i < 3; ++i) {
    records += Record(i) + "\r\n";
    relabelled += Record(i, 'G') + "\r\n";
  }
  ASSERT_EQ(write(writer, records.data(), records.size()), static_cast<ssize_t>(records.size()));
  s->Type("G" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("Working......")) << s->Screen();
  std::string written;
  EXPECT_TRUE(s->WaitUntil("the records done in NEW.ORV", [&] {
    written = dir.Read("NEW.ORV");
    return written == relabelled;
  }));
  EXPECT_EQ(written, relabelled) << "the records done wait behind the stalled source";
  s->Type(keys::CtrlBackslash);
  EXPECT_EQ(s->WaitForExit(2s), 0);
  close(writer);
  EXPECT_EQ(dir.Read("NEW.ORV"), relabelled);
  EXPECT_FALSE(s->ScreenContains("Finished"));
}

// NEW.ORV a FIFO whose reader takes a little of the pass and then reads no more: the program
// waits in a write once the FIFO is full, and every way to stop it ends it at once, as a stop
// does. Everything written before the stall is in the FIFO for the reader, the records' order
// kept, nothing lost and nothing doubled.
TEST_F(RealTerminalTest, EveryWayToStopEndsAWriteToAStalledNewCatalogAtOnce) {
  std::string catalog;
  std::string relabelled;
  for (int i = 0; i < 3000; ++i) {
    catalog += Record(i) + "\r\n";
    relabelled += Record(i, 'G') + "\r\n";
  }
  dir.Write("BIG.ORV", catalog);
  for (const WayToStop& way : waysToStop) {
    SCOPED_TRACE(way.name);
    std::filesystem::remove(dir.File("NEW.ORV"));
    ASSERT_EQ(mkfifo(dir.File("NEW.ORV").c_str(), 0644), 0);
    // The reader is there from the start, so that the program's open finds it.
    const int reader = open(dir.File("NEW.ORV").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
    s->Type("big" + keys::Enter);
    ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
    s->Type("G" + keys::Enter);
    ASSERT_TRUE(s->WaitForText("Working......")) << s->Screen();
    // A little of the pass read, then no more. The reading stops at that little even while the
    // program keeps the FIFO filling: a reader as fast as the writer would read the whole pass.
    std::string got;
    const auto readWhatIsThere = [&](std::size_t enough) {
      char buffer[4096];
      ssize_t n;
      while (got.size() < enough && (n = read(reader, buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      }
    };
    EXPECT_TRUE(s->WaitUntil("10000 bytes of the pass", [&] {
      readWhatIsThere(10000);
      return got.size() >= 10000;
    }));
    ASSERT_GE(got.size(), 10000u);
    // The FIFO fills (to within a page: the writes need not fill its last one), and the program
    // waits in a write.
    ASSERT_TRUE(s->WaitUntil("a full FIFO", [&] {
      int held = 0;
      return ioctl(reader, FIONREAD, &held) == 0 && held >= capacity - 4096;
    }));
    ASSERT_TRUE(s->WaitForProgramAsleep());
    ASSERT_FALSE(s->Exited()) << s->Screen();
    ASSERT_FALSE(s->ScreenContains("Finished"));
    ExpectEndedAtOnce(*s, way, "still writing");
    readWhatIsThere(relabelled.size());
    close(reader);
    // What the program had written when it stopped: the bytes read before the stall, and a
    // full FIFO after them.
    EXPECT_GE(got.size(), 10000u + static_cast<std::size_t>(capacity) - 4096);
    EXPECT_LT(got.size(), relabelled.size());
    EXPECT_EQ(got, relabelled.substr(0, got.size()));
  }
}

// A NEW.ORV that nobody may write is read-only, even for the superuser the tests run as: the
// write-failure line at its open, its content kept.
TEST_F(RealTerminalTest, AReadOnlyNewCatalogIsNotWrittenEvenBySuperuser) {
  dir.Write("CAT.ORV", Record(1) + "\r\n");
  dir.Write("NEW.ORV", "the last run's catalog\r\n");
  chmod(dir.File("NEW.ORV").c_str(), 0444);
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("cat" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  EXPECT_TRUE(s->ScreenContains("UNABLE TO WRITE TO CATALOG NEW.ORV")) << s->Screen();
  EXPECT_FALSE(s->ScreenContains(letterPrompt));
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_EQ(dir.Read("NEW.ORV"), "the last run's catalog\r\n");
}

// --- memory

// Under any limit of the address space typestik ends in one of its own ways: the dialogue to
// "Finished", its error report, or a line on standard error with status 1 when there is not even
// the memory to start; never an abort. (Below the limit the loader needs, the loader refuses.)
TEST_F(RealTerminalTest, UnderAnyAddressSpaceLimitItEndsInOneOfItsOwnWays) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit";
#endif
  std::string catalog;
  for (int i = 0; i < 2000; ++i) catalog += Record(i) + "\r\n";
  dir.Write("CAT.ORV", catalog);
  int started = 0;
  int refusedToStart = 0;
  // Fine steps up to the first limit that runs the dialogue (the narrow band where the start
  // itself runs out is there), coarse ones above.
  for (long kib = 2048; kib <= 12288; kib += started == 0 ? 16 : 512) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    PtyOptions options;
    options.addressSpaceLimit = kib * 1024;
    auto s = Start(options);
    if (s->WaitForText(namePrompt, 3s)) {
      ++started;
      s->Type("cat" + keys::Enter);
      if (s->WaitForText(letterPrompt, 3s)) s->Type("G" + keys::Enter);
    }
    const int status = s->WaitForExit(20s);
    const std::string screen = s->Screen();
    if (status == 1) {
      ++refusedToStart;
      EXPECT_TRUE(s->ScreenContains("typestik: not enough memory to start")) << screen;
    } else if (status != 127) {  // the loader's own refusal
      EXPECT_EQ(status, 0) << screen;
      EXPECT_TRUE(s->ScreenContains("Finished") || s->ScreenContains("Error 7")) << screen;
    }
  }
  EXPECT_GT(started, 0);
  EXPECT_GT(refusedToStart, 0);
}

}  // namespace
}  // namespace typestik::testing
