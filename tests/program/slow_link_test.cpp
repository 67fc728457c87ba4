// The whole program over a slow link (support/posix/slow_link.h), as over ssh: the terminal's answers
// to the cursor position request come late, in pieces, or never. Each behaviour is one test run
// at every latency of the table: the dialogue never writes over earlier text, never takes an
// answer for keys, and no byte of an answer ever reaches the shell after the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/expected_program.h"
#include "support/posix/pty_session.h"
#include "support/posix/terminal_settings.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;
using expected::TrimmedRight;

using Latency = LinkLatency;

// Whether the screen shows any piece of an answer: the terminal's echo writes its Esc as "^[",
// and its digits end in "R".
bool ShowsAnAnswer(const PtySession& s) { return s.ScreenContains("^[") || s.ScreenContains("R\n"); }

std::string Record(int number) {
  std::string record = std::to_string(number);
  while (record.size() < 95) record += static_cast<char>('A' + record.size() % 26);
  return record;
}

// Every row on the screen is one the dialogue or the shell wrote whole (one of `lines`, a line of
// the start screen, or one of the shell's earlier rows): nothing was written over anything.
void ExpectNothingWrittenOver(const PtySession& s, int rows, const std::vector<std::string>& lines) {
  for (int r = 1; r <= rows; ++r) {
    const std::string row = s.Row(r);
    if (row.empty()) continue;
    const bool earlier = row.starts_with("earlier ") &&
                         row.find_first_not_of("0123456789", 8) == std::string::npos;
    const auto known = [&](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), row) != list.end();
    };
    EXPECT_TRUE(earlier || known(lines) || known(expected::startLines))
        << "row " << r << " is \"" << row << "\"\n" << s.Screen();
  }
}

// The rows an answer typed after `prompt` takes on an 80-column screen.
std::vector<std::string> Typed(const std::string& prompt, const std::string& answer) {
  const std::size_t room = 80 - prompt.size();
  if (answer.size() <= room) return {prompt + answer};
  return {prompt + answer.substr(0, room), answer.substr(room)};
}

std::vector<std::string> Joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class SlowLinkTest : public ::testing::TestWithParam<Latency>, protected ProgramInDirectory {
 protected:
  // The answers held back by the latency (dropped for "never"), or split by it.
  static SlowLink Link(SlowLink::Answers answers = SlowLink::Answers::Hold) { return GetParam().Link(answers); }

  std::unique_ptr<PtySession> Start(PtyOptions options = {}, std::vector<std::string> argv = {}) const {
    if (!options.link) options.link = Link();
    return ProgramInDirectory::Start(options, argv);
  }

  // The row that begins with `text`, 0 for none.
  static int RowOf(const PtySession& s, const std::string& text, int rows = 25) {
    for (int r = 1; r <= rows; ++r) {
      if (s.Row(r).starts_with(text)) return r;
    }
    return 0;
  }
};

// The start waits a short while for its answer: in time, the dialogue begins right below the
// shell's lines; late or never, it begins on a fresh line at the bottom. Either way the shell's
// lines stay, and keys typed before the answer are the beginning of the first answer.
TEST_P(SlowLinkTest, TheStartBeginsBelowTheShellsLinesAndKeepsKeysTypedMeanwhile) {
  PtyOptions options;
  options.shownBefore = EarlierRows(3);
  options.typedBeforePositionAnswer = "ab";
  auto s = Start(options);
  ASSERT_TRUE(s->WaitForText(namePrompt + "ab")) << s->Screen();
  s->Type("c");
  ASSERT_TRUE(s->WaitForText(namePrompt + "abc")) << s->Screen();
  const int banner = RowOf(*s, "Typestik, Version 3");
  ASSERT_GT(banner, 0) << s->Screen();
  // The shell's lines still on the screen are whole, in order, and above the dialogue.
  int next = 3;
  for (int r = banner - 1; r >= 1; --r) {
    if (s->Row(r).empty() && next == 3) continue;
    if (next == 0) break;
    EXPECT_EQ(s->Row(r), "earlier " + std::to_string(next--)) << s->Screen();
  }
  // In time, the dialogue's first line (a blank one) follows the shell's last.
  if (!GetParam().never && GetParam().delay == 0ms) {
    EXPECT_EQ(banner, 5) << s->Screen();
  }
  s->Type(keys::CtrlBackslash);
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
}

// --- no answer reaches the shell

struct WayOut {
  const char* name;
  int signal;  // 0: the stop key; -1: a name that cannot be opened, and the end after its report
  int status;
};

constexpr WayOut waysOut[] = {
    {"the stop key", 0, 0},
    {"SIGTERM", SIGTERM, 0},
    {"SIGINT", SIGINT, 0},
    {"a crash", SIGSEGV, 128 + SIGSEGV},
    {"the end after an error's report", -1, 0},
};

// A way out that comes while an answer is on its way (after a resize at a prompt, or right at the
// start) waits for it before the terminal is given back: nothing of it is left in the input for
// the shell, nothing of it is echoed on the screen, and the settings are the shell's again.
TEST_P(SlowLinkTest, EveryWayOutWhileAnAnswerIsOutLeavesNothingOfItForTheShell) {
  for (const bool atStart : {false, true}) {
    for (const WayOut& way : waysOut) {
      SCOPED_TRACE(std::string(way.name) + (atStart ? " at the start" : " after a resize"));
      PtyOptions options;
      options.shownBefore = EarlierRows(3);
      // A sanitizer build would report the crash itself and exit instead of dying of it.
      options.environment["ASAN_OPTIONS"] = "handle_segv=0";
      auto s = Start(options);
      if (atStart) {
        ASSERT_TRUE(s->WaitForPositionRequest());
      } else {
        ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
        s->Type("ab");
        ASSERT_TRUE(s->WaitForText(namePrompt + "ab")) << s->Screen();
        s->Resize(30, 80);
        ASSERT_TRUE(s->WaitForSignalTaken(SIGWINCH));
      }
      if (way.signal == 0) {
        s->Type(keys::CtrlBackslash);
      } else if (way.signal < 0) {
        s->Type("nosuch" + keys::Enter);
      } else {
        s->Signal(way.signal);
      }
      EXPECT_EQ(s->WaitForExit(), way.status) << s->Screen();
      EXPECT_EQ(s->LeftInTerminal(), "");
      EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
      EXPECT_TRUE(SameSettings(s->TerminalSettings(), s->SettingsBefore()));
    }
  }
}

// --- the screen set up again without writing over text

// A shrink and a grow at the letter prompt, the answer typed at once: the rest of the dialogue
// goes below the menu, whether the terminal's answers come late or never.
TEST_P(SlowLinkTest, AfterAShrinkAndAGrowTheDialogueGoesOnBelowTheMenu) {
  dir.Write("CAT.ORV", Record(1) + "\r\n");
  auto s = Start(BelowEarlierRows(25));
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("cat" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  s->Resize(20, 80);
  s->Pump(100ms);  // the test's own timing: the grow 0.1 s after the shrink
  s->Resize(25, 80);
  s->Type("M" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(expected::finished)) << s->Screen();
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_EQ(dir.Read("NEW.ORV"), expected::Stamped(Record(1), 'M'));
  ExpectNothingWrittenOver(*s, 25, {namePrompt + "cat", letterPrompt + "M", TrimmedRight(letterPrompt), "M",
                                    expected::working, expected::finished});
  EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
}

// Two resizes, each asking where the cursor is: an answer to the first request is no answer to
// the second, and none of them is typed into the name.
TEST_P(SlowLinkTest, TwoAnswersOutAtOnceAreNeverTypedAndTheNewestCounts) {
  dir.Write("MESSIER.ORV", Record(1) + "\r\n");
  auto s = Start(BelowEarlierRows(25));
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("me");
  ASSERT_TRUE(s->WaitForText(namePrompt + "me")) << s->Screen();
  s->Resize(30, 80);
  ASSERT_TRUE(s->WaitForSignalTaken(SIGWINCH));  // two resizes, not one
  s->Resize(35, 80);
  s->Type("ssier" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  // In place, or, without an answer, again on a fresh line.
  EXPECT_TRUE(s->ScreenContains(Typed(namePrompt, "messier")[0]) || RowOf(*s, "messier", 35) > 0) << s->Screen();
  ExpectNothingWrittenOver(*s, 35, Joined({Typed(namePrompt, "me"), Typed(namePrompt, "messier"),
                                           {"messier", TrimmedRight(letterPrompt)}}));
  s->Type(keys::CtrlBackslash);
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_EQ(s->LeftInTerminal(), "");
}

// An answer that arrives in two pieces, however far apart, is an answer: at the start and after a
// resize. An Esc typed while it is out still erases the answer so far.
TEST_P(SlowLinkTest, AnAnswerSplitInTwoIsNeverTypedAndAnEscIsStillAnEsc) {
  dir.Write("MESSIER.ORV", Record(1) + "\r\n");
  PtyOptions options;
  options.shownBefore = EarlierRows(3);
  options.link = Link(SlowLink::Answers::Split);
  auto s = Start(options);
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("ab");
  s->Resize(30, 80);
  ASSERT_TRUE(s->WaitForSignalTaken(SIGWINCH));
  s->Type("c");
  s->Type(keys::Escape);
  // The pauses are the test's own timing: longer than an Esc waits for a sequence's next byte,
  // and the name in two bursts apart, among the answer's pieces.
  s->Pump(100ms);
  s->Type("mes");
  s->Pump(100ms);
  s->Type("sier" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  // The answer's second piece, if it comes, comes to the letter prompt: it is held back by the
  // link's delay, and nothing shows that it has come.
  s->Pump(GetParam().delay + 300ms);
  s->Type("M" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(expected::finished)) << s->Screen();
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_EQ(dir.Read("NEW.ORV"), expected::Stamped(Record(1), 'M'));
  ExpectNothingWrittenOver(*s, 30, Joined({Typed(namePrompt, "messier"), Typed(namePrompt, "a"),
                                           Typed(namePrompt, "ab"), Typed(namePrompt, "abc"),
                                           {TrimmedRight(namePrompt), "messier", "a", "ab", "abc", letterPrompt + "M",
                                            expected::working, expected::finished}}));
  EXPECT_EQ(s->LeftInTerminal(), "");
}

// The name prompt's answer fills its row to the last column on the window's last row, so a scroll
// is owed; then the window grows. The answer goes on where it is shown, and what Backspace
// erases is erased on the screen.
TEST_P(SlowLinkTest, AGrowWhileAScrollIsOwedKeepsTheAnswerWhereItIsShown) {
  dir.Write("MESSIER.ORV", Record(1) + "\r\n");
  auto s = Start(BelowEarlierRows(25));
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  const std::string fill = std::string("abcdefgh").substr(0, 80 - namePrompt.size());
  s->Type(fill);
  ASSERT_TRUE(s->WaitForText(namePrompt + fill)) << s->Screen();
  ASSERT_EQ(s->Row(24), namePrompt + fill) << s->Screen();
  s->Resize(35, 80);
  s->Type("z");
  s->Pump(100ms);  // the Backspaces a moment after the z, as a user types them
  for (std::size_t i = 0; i <= fill.size(); ++i) s->Type(keys::Backspace);
  if (GetParam().never) {
    // No answer comes: the program's own wait for it ends, and only time shows that.
    s->Pump(2500ms);
  } else {
    ASSERT_TRUE(s->WaitForCursorAfter(namePrompt, GetParam().delay + 10s));
  }
  if (!GetParam().never) {
    EXPECT_EQ(s->Row(24), TrimmedRight(namePrompt)) << s->Screen();
    EXPECT_EQ(s->Row(25), "") << s->Screen();
  }
  s->Type("messier" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  const int letterRow = RowOf(*s, TrimmedRight(letterPrompt), 35);
  ASSERT_GT(letterRow, 2) << s->Screen();
  if (GetParam().never) {
    EXPECT_EQ(s->Row(letterRow - 1), "messier") << s->Screen();
  } else {
    EXPECT_EQ(s->Row(letterRow - 2), namePrompt + std::string("messier").substr(0, fill.size())) << s->Screen();
    EXPECT_EQ(s->Row(letterRow - 1), std::string("messier").substr(fill.size())) << s->Screen();
  }
  s->Type(keys::CtrlBackslash);
  EXPECT_EQ(s->WaitForExit(), 0);
}

// A storm of resizes 0.1 s apart (the pauses are the storm's timing), each right after a key: the answer and the rest of the dialogue
// go on below the menu, and the name typed is the name taken.
TEST_P(SlowLinkTest, ResizesRightAfterKeystrokesNeverThrowTheDialogueOverTheMenu) {
  dir.Write("MESSIER.ORV", Record(1) + "\r\n");
  auto s = Start(BelowEarlierRows(25));
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  const std::string name = "messier";
  const int heights[] = {30, 22, 35, 25, 28, 24, 33};
  for (std::size_t i = 0; i < name.size(); ++i) {
    s->Type(name.substr(i, 1));
    s->Resize(heights[i], 80);
    s->Pump(100ms);
  }
  s->Type(keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt, 30s)) << s->Screen();
  s->Type("M" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(expected::finished, 30s)) << s->Screen();
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_EQ(dir.Read("NEW.ORV"), expected::Stamped(Record(1), 'M'));
  // The answer so far may show again on a fresh line after each resize that went unanswered; a
  // cursor found on the last column after a resize goes on on the next row.
  std::vector<std::string> lines = {letterPrompt + "M", "M", expected::working, expected::finished};
  for (std::size_t n = 0; n <= name.size(); ++n) {
    const std::vector<std::string> rows = Typed(namePrompt, name.substr(0, n));
    lines.insert(lines.end(), rows.begin(), rows.end());
    lines.push_back(name.substr(0, n));
    lines.push_back(name.substr(n));
  }
  lines.push_back(TrimmedRight(namePrompt));
  ExpectNothingWrittenOver(*s, 33, lines);
}

// --- suspended and resumed over a slow link

// Suspended at the letter prompt with half an answer typed, then "fg", the keys typed at once:
// they go below the shell's lines, never over them.
TEST_P(SlowLinkTest, ResumedByFgTheKeysTypedAtOnceGoBelowTheShellsLines) {
  dir.Write("CAT.ORV", Record(1) + "\r\n");
  PtyOptions options;
  options.shownBefore = EarlierRows(25);
  auto s = Start(options, shell::Interactive(options));
  ASSERT_TRUE(shell::WaitForPrompt(*s));
  ASSERT_GT(shell::SuspendedAtTheLetterPrompt(*s, dir.path(), "cat", "AB"), 0);
  ASSERT_TRUE(s->WaitForText("Stopped")) << s->Screen();
  const int asked = s->PositionRequests();
  s->Type("fg" + keys::Enter);
  ASSERT_TRUE(s->WaitForPositionRequest(asked));  // resumed
  const std::size_t before = s->Output().size();
  s->Type(keys::Backspace + keys::Backspace + "M" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(expected::finished)) << s->Screen();
  ASSERT_TRUE(shell::WaitForPrompt(*s, before));  // the end, and the shell's prompt
  s->Type("echo STATUS $?" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("STATUS 0")) << s->Screen();
  EXPECT_EQ(dir.Read("NEW.ORV"), expected::Stamped(Record(1), 'M'));
  const int fg = RowOf(*s, "$ fg");
  ASSERT_GT(fg, 0) << s->Screen();
  EXPECT_EQ(s->Row(fg), "$ fg") << s->Screen();
  // Below the shell's lines: the answer again, or the erased answer's letter on a line of its own.
  const int finished = RowOf(*s, expected::finished);
  ASSERT_GT(finished, fg) << s->Screen();
  EXPECT_EQ(s->Row(finished - 1), expected::working) << s->Screen();
  const std::string answer = s->Row(finished - 2);
  EXPECT_TRUE(answer == "M" || answer == letterPrompt + "M") << s->Screen();
  EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
  s->Type("exit" + keys::Enter);
  s->WaitForExit();
}

// Suspended while the answer at start is still on its way: the answer does not reach the shell,
// the shell's lines stay where they are, and "fg" brings the dialogue back.
TEST_P(SlowLinkTest, ASuspendWhileTheFirstAnswerIsOutLeavesItToTypestik) {
  dir.Write("CAT.ORV", Record(1) + "\r\n");
  PtyOptions options;
  options.shownBefore = EarlierRows(3);
  auto s = Start(options, shell::Interactive(options));
  ASSERT_TRUE(s->WaitForText("$ ")) << s->Screen();
  s->Type(shell::TypestikLine());
  ASSERT_TRUE(s->WaitForPositionRequest());
  const int pid = shell::WaitForPid(*s, dir.path());
  ASSERT_GT(pid, 0);
  std::size_t before = s->Output().size();
  kill(pid, SIGTSTP);
  ASSERT_TRUE(s->WaitForText("Stopped")) << s->Screen();
  ASSERT_TRUE(shell::WaitForPrompt(*s, before));
  const std::string typed = shell::TypestikLine();
  const std::vector<std::string> shellRows = {"earlier 1", "earlier 2", "earlier 3", "$ " + typed.substr(0, typed.size() - 1)};
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(s->Row(r), shellRows[r - 1]) << s->Screen();
  EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
  // Resumed, typestik asks for the cursor again, or goes on with the answer that the suspend
  // drained and kept for it (at no latency the answer may be in before the stop is taken): either
  // way its dialogue goes on below the shell's rows.
  s->Type("fg" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
  s->Type("cat" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
  before = s->Output().size();
  s->Type("M" + keys::Enter);
  ASSERT_TRUE(s->WaitForText(expected::finished)) << s->Screen();
  ASSERT_TRUE(shell::WaitForPrompt(*s, before));  // the end, and the shell's prompt
  s->Type("echo STATUS $?" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("STATUS 0")) << s->Screen();
  EXPECT_EQ(dir.Read("NEW.ORV"), expected::Stamped(Record(1), 'M'));
  EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
  s->Type("exit" + keys::Enter);
  s->WaitForExit();
}

INSTANTIATE_TEST_SUITE_P(Latencies, SlowLinkTest, ::testing::ValuesIn(linkLatencies),
                         LinkLatencyName<::testing::TestParamInfo<Latency>>);

}  // namespace
}  // namespace typestik::testing
