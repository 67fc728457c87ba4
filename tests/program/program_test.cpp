// The whole program as a user meets it: run on an 80x25 pseudo-terminal, answered by typed keys,
// judged by the screen, the bells, the files and the exit status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/posix/pty_session.h"
#include "support/same_bytes.h"
#include "support/posix/terminal_settings.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

using expected::Record;
using expected::Stamped;
using expected::startLines;

// Takes the program through whole runs in a scratch directory and checks the screen, the bells,
// the exit status and the bytes of NEW.ORV. A test writes its source files, Start launches the
// binary on a pseudo-terminal, Answer types the two replies, and ExpectCleanExit waits for the end
// and compares the terminal settings. Tests that break off early, or expect a refusal, type their
// keys themselves. Sessions started within one test share its directory, so loops rewrite the
// files they depend on.
class ProgramTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtySession> Start(PtyOptions options = {}) {
    // The options are a copy, so filling in the directory here doesn't touch the caller's.
    if (options.workingDirectory.empty()) options.workingDirectory = dir.path();
    auto session = std::make_unique<PtySession>(std::vector<std::string>{TypestikBinary()}, options);
    return session;
  }

  // Answers both questions as a user would, waiting for each prompt.
  static void Answer(PtySession& s, const std::string& name, const std::string& letter) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own wait
    // for the screen.
    ASSERT_TRUE(s.WaitForText(namePrompt)) << s.Screen();
    s.Type(name + keys::Enter);
    ASSERT_TRUE(s.WaitForText(letterPrompt)) << s.Screen();
    s.Type(letter + keys::Enter);
  }

  static void ExpectCleanExit(PtySession& s) {
    // The dialogue ends with status 0 even when a catalog can't be opened, read or written. Tests
    // of such failures have to look at the screen for the message.
    EXPECT_EQ(s.WaitForExit(), 0) << s.Screen();
    EXPECT_TRUE(SameSettings(s.TerminalSettings(), s.SettingsBefore()))
        << "terminal settings not restored";
  }

  // GoogleTest makes a new fixture for each test, so each begins with a directory of its own.
  ScratchDirectory dir;
};

TEST_F(ProgramTest, FullRunStampsCutsAndEndsEveryLine) {
  const std::vector<int> lengths = {0, 87, 88, 100, 101, 250, 88};
  std::string source, expected;
  for (int length : lengths) {
    const std::string record = Record(length);
    source += record + "\r\n";
    expected += Stamped(record, 'G');
  }
  dir.Write("CAT.ORV", source);
  auto s = Start();
  Answer(*s, "cat", "G");
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ExpectCleanExit(*s);

  EXPECT_SAME_BYTES(expected, dir.Read("NEW.ORV"));
  EXPECT_SAME_BYTES(source, dir.Read("CAT.ORV"));
  for (std::size_t i = 0; i < startLines.size(); ++i) {
    EXPECT_EQ(s->Row(static_cast<int>(i) + 1), startLines[i]) << "row " << i + 1;
  }
  EXPECT_EQ(s->Row(16), namePrompt + "cat");
  EXPECT_EQ(s->Row(17), letterPrompt + "G");
  EXPECT_EQ(s->Row(18), "Working......");
  EXPECT_EQ(s->Row(19), "Finished");
  EXPECT_EQ(s->Row(20), "");
  EXPECT_EQ(s->CursorRow(), 20);
  EXPECT_EQ(s->CursorColumn(), 1);
  EXPECT_EQ(s->BellCount(), 1);
}

TEST_F(ProgramTest, TheBeepComesAboutHalfASecondBeforeFinished) {
  dir.Write("CAT.ORV", "A\r\n");
  auto s = Start();
  Answer(*s, "CAT", "S");
  ASSERT_TRUE(s->WaitForText("Working......"));
  // "Finished" is shown only after the 8 clock ticks that follow the tone: the test is about
  // that time, so it lets some of it pass.
  s->Pump(150ms);
  // After 150 ms the tone must have sounded, while "Finished" is still some way off. A longer pump
  // would run into the end of the wait and make the next check fail.
  EXPECT_EQ(s->BellCount(), 1);
  EXPECT_FALSE(s->ScreenContains("Finished"));
  ASSERT_TRUE(s->WaitForText("Finished"));
  ExpectCleanExit(*s);
}

TEST_F(ProgramTest, MissingSourceIsNamedAndLeavesNewCatalogAlone) {
  dir.Write("NEW.ORV", "keep me\r\n");
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt));
  s->Type("mes" + keys::Enter);  // shown as typed: the name is upper-cased when it is opened
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ExpectCleanExit(*s);
  EXPECT_EQ(s->Row(17), expected::OpenFailure("mes.ORV"));
  EXPECT_EQ(s->Row(18), "Finished");
  EXPECT_FALSE(s->ScreenContains(letterPrompt));
  EXPECT_EQ(s->BellCount(), 1);
  EXPECT_SAME_BYTES("keep me\r\n", dir.Read("NEW.ORV"));
}

TEST_F(ProgramTest, MissingSourceCreatesNoNewCatalog) {
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt));
  s->Type(keys::Enter);  // the source is ".ORV"
  ASSERT_TRUE(s->WaitForText("Finished"));
  ExpectCleanExit(*s);
  EXPECT_FALSE(dir.Exists("NEW.ORV"));
}

TEST_F(ProgramTest, NewCatalogThatCannotBeCreated) {
  dir.Write("CAT.ORV", "A\r\n");
  // A directory in the place of NEW.ORV can't be opened for writing, whoever runs the test.
  ASSERT_EQ(mkdir(dir.File("NEW.ORV").c_str(), 0755), 0);
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt));
  s->Type("CAT" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ExpectCleanExit(*s);
  EXPECT_EQ(s->Row(17), "UNABLE TO WRITE TO CATALOG NEW.ORV");
  EXPECT_EQ(s->Row(18), "Finished");
  EXPECT_FALSE(s->ScreenContains(letterPrompt));
  EXPECT_EQ(s->BellCount(), 1);
}

// A NEW.ORV that nobody may write, given as its own source: read-only for the superuser the tests
// run as too. The open fails before the letter is asked; no file is made beside it, and it keeps
// every byte and its mode.
TEST_F(ProgramTest, ReadOnlyNewCatalogAsItsOwnSourceIsNotWritten) {
  const std::string old = std::string(3000, 'o') + "\r\n" + Record(90) + "\r\n";
  dir.Write("NEW.ORV", old);
  ASSERT_EQ(chmod(dir.File("NEW.ORV").c_str(), 0444), 0);
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt));
  s->Type("new" + keys::Enter);
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ExpectCleanExit(*s);
  EXPECT_EQ(s->Row(17), "UNABLE TO WRITE TO CATALOG NEW.ORV") << s->Screen();
  EXPECT_EQ(s->Row(18), "Finished");
  EXPECT_FALSE(s->ScreenContains(letterPrompt));
  EXPECT_SAME_BYTES(old, dir.Read("NEW.ORV"));
  struct stat st {};
  ASSERT_EQ(stat(dir.File("NEW.ORV").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"NEW.ORV"}) << "no file made beside it";
}

TEST_F(ProgramTest, LetterDialogueRefusesUntilATableLetterIsGiven) {
  dir.Write("CAT.ORV", Record(90) + "\r\n");
  PtyOptions options;
  options.rows = 40;  // room for every refusal without scrolling
  auto s = Start(options);
  ASSERT_TRUE(s->WaitForText(namePrompt));
  s->Type("CAT" + keys::Enter);
  const auto trimmed = expected::TrimmedRight;
  int row = 17;
  int bells = 0;
  for (const auto& r : expected::letterRefusals) {
    ASSERT_TRUE(s->WaitForText(letterPrompt));
    s->Type(r.answer + keys::Enter);
    ++bells;
    // The beep, then the message, then the prompt again on the row below it.
    EXPECT_TRUE(s->WaitUntil("the letter asked again on row " + std::to_string(row + 2),
                             [&] { return s->Row(row + 2) == trimmed(letterPrompt); }));
    EXPECT_EQ(s->Row(row), trimmed(letterPrompt + r.answer));
    EXPECT_EQ(s->Row(row + 1), r.message);
    EXPECT_EQ(s->BellCount(), bells) << "one beep per refusal";
    row += 2;
  }
  s->Type(std::string("   Q") + keys::Enter);  // leading blanks are skipped
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ExpectCleanExit(*s);
  EXPECT_EQ(s->BellCount(), bells + 1);
  EXPECT_SAME_BYTES(Stamped(Record(90), 'Q'), dir.Read("NEW.ORV"));
}

TEST_F(ProgramTest, EmptySourceGivesAnEmptyNewCatalog) {
  for (const std::string& content : {std::string(), std::string("\x1a" "after\r\n")}) {
    dir.Write("NIL.ORV", content);
    dir.Write("NEW.ORV", "old content\r\n");
    auto s = Start();
    Answer(*s, "NIL", "N");
    ASSERT_TRUE(s->WaitForText("Finished"));
    ExpectCleanExit(*s);
    EXPECT_SAME_BYTES("", dir.Read("NEW.ORV"));
    EXPECT_EQ(s->Row(18), "Working......");
    EXPECT_EQ(s->Row(19), "Finished");
    EXPECT_EQ(s->BellCount(), 1);
  }
}

TEST_F(ProgramTest, LineEndsOfEveryKindAndTheEndOfDataByte) {
  struct Case {
    std::string source, expected;
  } cases[] = {
      {"A\r\nB\r\n", "A\r\nB\r\n"},
      {"A\r\nB", "A\r\nB\r\n"},
      {"A\rB\r", "A\r\nB\r\n"},
      {"A\nB\n", "A\nB\n\r\n"},  // line feeds alone do not end a record
      {"A\r\r\nB", "A\r\n\r\nB\r\n"},
      {"\nA\r\n", "\nA\r\n"},
      {"A\r\n\x1a" "B\r\n", "A\r\n"},
      {"AB\x1a" "C\r\n", "AB\r\n"},
      {std::string("N\0L\r\n", 5), std::string("N\0L\r\n", 5)},
  };
  for (const auto& c : cases) {
    dir.Write("END.ORV", c.source);
    auto s = Start();
    Answer(*s, "END", "T");
    ASSERT_TRUE(s->WaitForText("Finished"));
    ExpectCleanExit(*s);
    EXPECT_SAME_BYTES(c.expected, dir.Read("NEW.ORV"))
        << "source " << ::testing::PrintToString(c.source);
  }
}

TEST_F(ProgramTest, DiskFullInTheMiddleOfThePass) {
  std::string source, expected;
  for (int i = 0; i < 200; ++i) {
    const std::string record = Record(95 + i % 10, static_cast<char>('a' + i % 20));
    source += record + "\r\n";
    expected += Stamped(record, 'D');
  }
  dir.Write("BIG.ORV", source);
  PtyOptions options;
  options.fileSizeLimit = 5000;
  auto s = Start(options);
  Answer(*s, "BIG", "D");
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ExpectCleanExit(*s);
  EXPECT_EQ(s->Row(19), "UNABLE TO WRITE TO CATALOG NEW.ORV");
  EXPECT_EQ(s->Row(20), "Finished");
  EXPECT_EQ(s->BellCount(), 1);
  EXPECT_SAME_BYTES(expected.substr(0, 5000), dir.Read("NEW.ORV"));
}

TEST_F(ProgramTest, ReadFailureInTheMiddleIsNotTakenForTheEnd) {
  const std::string good = Record(90) + "\r\n";
  dir.Write("LNG.ORV", good + good + std::string(32751, 'x') + "\r\n" + good);
  auto s = Start();
  Answer(*s, "LNG", "L");
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ExpectCleanExit(*s);
  EXPECT_EQ(s->Row(19), "UNABLE TO READ CATALOG LNG.ORV");
  EXPECT_EQ(s->Row(20), "Finished");
  EXPECT_EQ(s->BellCount(), 1);
  EXPECT_SAME_BYTES(Stamped(Record(90), 'L') + Stamped(Record(90), 'L'), dir.Read("NEW.ORV"));
}

TEST_F(ProgramTest, StopKeyAtTheNamePrompt) {
  auto s = Start();
  ASSERT_TRUE(s->WaitForText(namePrompt));
  s->Type("HALF");
  // Waits for the echo, so that the stop key arrives with a half-typed name on the screen.
  ASSERT_TRUE(s->WaitForText(namePrompt + "HALF"));
  s->Type(keys::CtrlBackslash);
  ExpectCleanExit(*s);
  EXPECT_FALSE(s->ScreenContains("Finished"));
  EXPECT_EQ(s->Row(16), namePrompt + "HALF");  // the typed characters stay
  EXPECT_EQ(s->BellCount(), 0);
  EXPECT_FALSE(dir.Exists("NEW.ORV"));
}

// A change of mind at the letter question, after a refusal or two, loses nothing: the last run's
// NEW.ORV is kept byte for byte until a letter has been accepted.
TEST_F(ProgramTest, StopAfterRefusalsLeavesTheNewCatalogAsItWas) {
  for (int signal : {0, SIGINT, SIGTERM, SIGHUP}) {
    dir.Write("CAT.ORV", "A\r\n");
    dir.Write("NEW.ORV", "old\r\n");
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(namePrompt));
    s->Type("CAT" + keys::Enter);
    ASSERT_TRUE(s->WaitForText(letterPrompt));
    s->Type("x" + keys::Enter);
    ASSERT_TRUE(s->WaitForText("INVALID SELECTION!")) << s->Screen();
    s->Type("XY" + keys::Enter);
    ASSERT_TRUE(s->WaitForText("MUST BE A SINGLE LETTER!")) << s->Screen();
    if (signal == 0) {
      s->Type(keys::CtrlBackslash);
    } else {
      s->Signal(signal);
    }
    EXPECT_EQ(s->WaitForExit(), 0) << "signal " << signal;
    if (signal != SIGHUP) {
      EXPECT_TRUE(SameSettings(s->TerminalSettings(), s->SettingsBefore())) << "signal " << signal;
    }
    EXPECT_FALSE(s->ScreenContains("Finished"));
    EXPECT_SAME_BYTES("old\r\n", dir.Read("NEW.ORV")) << "signal " << signal;
  }
}

// Once the letter is accepted, the pass empties the existing NEW.ORV in place: the same file,
// with its owner and mode, now holding the new catalog.
TEST_F(ProgramTest, AnAcceptedLetterReplacesTheContentOfTheSameFile) {
  dir.Write("CAT.ORV", Record(90) + "\r\n");
  dir.Write("NEW.ORV", std::string(5000, 'o') + "\r\n");
  ASSERT_EQ(chmod(dir.File("NEW.ORV").c_str(), 0600), 0);
  // Root gives the file to another owner, so that keeping it shows; a user's file stays the user's.
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 12345 : geteuid();
  const gid_t group = root ? 54321 : getegid();
  if (root) {
    ASSERT_EQ(chown(dir.File("NEW.ORV").c_str(), owner, group), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(dir.File("NEW.ORV").c_str(), &before), 0);
  auto s = Start();
  Answer(*s, "CAT", "G");
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ExpectCleanExit(*s);
  EXPECT_SAME_BYTES(Stamped(Record(90), 'G'), dir.Read("NEW.ORV"));
  struct stat after {};
  ASSERT_EQ(stat(dir.File("NEW.ORV").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, owner);
  EXPECT_EQ(after.st_gid, group);
}

TEST_F(ProgramTest, StopDuringTheEndingBeepSuppressesFinished) {
  dir.Write("CAT.ORV", "A\r\n");
  auto s = Start();
  Answer(*s, "CAT", "S");
  ASSERT_TRUE(s->WaitForText("Working......"));
  EXPECT_TRUE(s->WaitUntil("the ending's beep", [&] { return s->BellCount() > 0; }, 5s));
  ASSERT_EQ(s->BellCount(), 1);
  s->Type(keys::CtrlBackslash);
  ExpectCleanExit(*s);
  EXPECT_FALSE(s->ScreenContains("Finished"));
  EXPECT_SAME_BYTES("A\r\n", dir.Read("NEW.ORV"));
}

TEST_F(ProgramTest, KeysTypedBeforeTheBannerAreKept) {
  dir.Write("CAT.ORV", Record(88) + "\r\n");
  PtyOptions options;
  // Typed while the program waits for the terminal's answer to its position request.
  options.typedBeforePositionAnswer = "CAT\rP\r";
  auto s = Start(options);
  ASSERT_TRUE(s->WaitForText("Finished")) << s->Screen();
  ExpectCleanExit(*s);
  EXPECT_EQ(s->Row(16), namePrompt + "CAT");
  EXPECT_EQ(s->Row(17), letterPrompt + "P");
  EXPECT_SAME_BYTES(Stamped(Record(88), 'P'), dir.Read("NEW.ORV"));
}

TEST_F(ProgramTest, RedirectedStandardStreamsChangeNothing) {
  dir.Write("CAT.ORV", "A\r\n");
  dir.Write("in.txt", "NOT AN ANSWER\r");
  PtyOptions options;
  options.stdoutPath = dir.File("out.txt");
  options.stdinPath = dir.File("in.txt");
  auto s = Start(options);
  Answer(*s, "CAT", "F");
  ASSERT_TRUE(s->WaitForText("Finished"));
  ExpectCleanExit(*s);
  EXPECT_SAME_BYTES("", dir.Read("out.txt"));
  EXPECT_EQ(s->Row(16), namePrompt + "CAT");
}

TEST_F(ProgramTest, ATerminalThatDoesNotAnswerThePositionReport) {
  dir.Write("CAT.ORV", "A\r\n");
  PtyOptions options;
  options.answerPositionReport = false;
  auto s = Start(options);
  // Taken to be at column 1 of the last row: the window scrolls once and the banner ends on row 24.
  Answer(*s, "CAT", "F");
  ASSERT_TRUE(s->WaitForText("Finished"));
  ExpectCleanExit(*s);
  EXPECT_EQ(s->Row(23), "Finished");
  EXPECT_EQ(s->CursorRow(), 24);
}

TEST_F(ProgramTest, StartsBelowWhatIsOnTheScreenAndKeepsTheLastRow) {
  dir.Write("CAT.ORV", "A\r\n");
  PtyOptions options;
  // Puts text on the last row, then a command line on row 10, where the cursor stays when the
  // program starts.
  options.shownBefore = "\x1b[25;1Hstatus line\x1b[10;1H$ typestik";
  auto s = Start(options);
  Answer(*s, "CAT", "F");
  ASSERT_TRUE(s->WaitForText("Finished"));
  ExpectCleanExit(*s);
  // The upper rows scrolled by five, as the command line's move from row 10 to row 5 shows, while
  // the last row stayed where it was.
  EXPECT_EQ(s->Row(25), "status line");
  EXPECT_EQ(s->Row(23), "Finished");
  EXPECT_EQ(s->Row(5), "$ typestik");  // scrolled up from row 10, not cleared
}

}  // namespace
}  // namespace typestik::testing
