// The terminal device on a pseudo-terminal in this process: what it writes, rendered by a real
// terminal emulator, against the in-memory PC screen; keys from real sequences; the position
// report; the bell; the stop signals; a terminal that goes away; and the settings given back.
#include "console/posix/terminal_device.h"
#include "console/console_text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/code_page_437.h"
#include "core/stops.h"
#include "console/line_input.h"
#include "support/expected_program.h"
#include "support/memory_device.h"
#include "support/same_bytes.h"
#include "console/screen.h"
#include "core/termination.h"
#include "console/pty_pair.h"
#include "console/rendered_screen.h"
#include "support/posix/terminal_settings.h"
#include "support/posix/wait_for.h"

namespace typestik {
namespace {

using namespace std::chrono_literals;
using testing::SameSettings;
using testing::ThreadAsleep;
using testing::WaitFor;

TerminalEnvironment Utf8Terminal(std::chrono::milliseconds positionWait = 5s) {
  TerminalEnvironment environment;
  environment.utf8 = true;
  environment.positionWait = positionWait;
  return environment;
}

std::string PositionAnswer(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
}

// --- the same console operations on both screens

// Rows 1 and 2 and the last row hold what was there before; the console starts at row 3.
constexpr int startRow = 3;
const std::string earlierRow1 = "$ ls";
const std::string earlierRow2 = "CATALOG.ORV";
const std::string statusRow = "status line kept by the window";

// The start of the program on a device, up to the first statement of the flow.
void StartConsoleOn(ConsoleDevice& device) {
  ConnectConsole(device);
  StartProgram();
  StartConsole();
}

// Runs on whichever device is connected; `type` puts keys where that device's keyboard finds
// them.
void ConsoleScript(const std::function<void(const std::string&)>& type) {
  Line("    ");
  Line("Typestik, Version 3 ");
  Line(AllBytes(0, 64));
  Line(AllBytes(64, 128));
  Line(AllBytes(128, 192));
  Line(AllBytes(192, 256));
  Line(std::string(80, '='));  // a full row: an empty row follows
  Show(std::string(49, '.'));
  Show(std::string(100, '#'));  // longer than a row: wraps from column 50
  EndScreenLine();
  const TextValue prompt = MakeText(expected::namePrompt);
  type("abcde\x7f\x7fX\r");
  PromptedInput(&prompt, suppressQuestionMark);
  type("wrong\x1bok\r");
  PromptedInput(&prompt, suppressQuestionMark);
  for (int i = 0; i < 12; ++i) Line("line " + std::to_string(i));
  Show(std::string(75, '-'));
  Show("12345");  // fits exactly: the scroll is owed, the cursor stays on the last cell
}

// A terminal device on a new 25x80 pseudo-terminal whose emulator answers the position request,
// made by Open (or Start, which also starts the program on it up to the first statement of the
// flow): the set-up that the tests of the screen, the keys, the stops and the tones share.
class TerminalOnPty : public ::testing::Test {
 protected:
  TerminalDevice& Open(int row = 1, int column = 1,
                       const TerminalEnvironment& environment = Utf8Terminal()) {
    pty.AnswerPositionRequest(PositionAnswer(row, column));
    device_.emplace(pty.slave(), pty.slave(), environment);
    return *device_;
  }
  TerminalDevice& Start(int row = 1, int column = 1) {
    Open(row, column);
    StartConsoleOn(*device_);
    return *device_;
  }

  PtyPair pty{25, 80};

 private:
  std::optional<TerminalDevice> device_;  // made after the answer is set, gone before the pty
};
using TerminalScreen = TerminalOnPty;
using TerminalKeys = TerminalOnPty;
using TerminalStop = TerminalOnPty;
using TerminalTone = TerminalOnPty;

void FillEarlierRows(MemoryDevice& memory, int rows) {
  memory.FillRow(1, earlierRow1);
  memory.FillRow(2, earlierRow2);
  memory.FillRow(rows, statusRow);
}

std::string EarlierRowsForTerminal(int rows) {
  return earlierRow1 + "\r\n" + earlierRow2 + "\x1b[" + std::to_string(rows) + ";1H" + statusRow;
}

void ExpectSameScreens(const MemoryDevice& memory, const RenderedScreen& rendered) {
  for (int row = 1; row <= memory.rows(); ++row) {
    for (int column = 1; column <= memory.columns(); ++column) {
      const std::uint8_t byte = memory.CellAt(row, column).character;
      const char32_t expected = (byte == 0 || byte == 255) ? U' ' : Cp437Character(byte);
      ASSERT_EQ(static_cast<std::uint32_t>(rendered.CharacterAt(row, column)), static_cast<std::uint32_t>(expected))
          << "row " << row << ", column " << column << ": " << rendered.RowText(row);
    }
  }
  EXPECT_EQ(rendered.Cursor(), std::make_pair(int{memory.cursorRow()}, int{memory.cursorColumn()}));
}

class TerminalScreenTest : public ::testing::TestWithParam<std::pair<int, int>> {};

// The terminal shows the same cells and cursor as the PC screen, on the classic 80x25 and on
// terminals of other sizes (the 40-column mode on a 60-column one).
TEST_P(TerminalScreenTest, ShowsTheSameCellsAndCursorAsThePcScreen) {
  const auto [rows, width] = GetParam();
  MemoryDevice memory(MemoryScreenSetup{.mode = width >= 80 ? textMode80 : textMode40,
                                        .rows = static_cast<std::uint8_t>(rows),
                                        .cursorRow = startRow,
                                        .cursorColumn = 1});
  FillEarlierRows(memory, rows);
  ConnectConsole(memory);
  StartProgram();
  StartConsole();
  ConsoleScript([&](const std::string& keys) {
    for (const char c : keys) {
      memory.PushKey(c == '\x7f' ? backspaceKey : CharacterKey(static_cast<std::uint8_t>(c)));
    }
  });

  PtyPair pty(rows, width);
  RenderedScreen rendered(rows, width);
  rendered.Feed(EarlierRowsForTerminal(rows));
  pty.AnswerPositionRequest(PositionAnswer(startRow, 1));
  TerminalDevice terminal(pty.slave(), pty.slave(), Utf8Terminal());
  ASSERT_TRUE(terminal.positionReported());
  StartConsoleOn(terminal);
  // Typed while the line editor waits, with a pause after Esc so that it is not read as Alt with
  // the key after it.
  std::thread typist;
  ConsoleScript([&](const std::string& keys) {
    if (typist.joinable()) typist.join();
    typist = std::thread([&pty, keys] {
      std::size_t at = 0;
      while (at < keys.size()) {
        const std::size_t esc = keys.find('\x1b', at);
        const std::size_t end = esc == std::string::npos ? keys.size() : esc + 1;
        pty.Type(std::string_view(keys).substr(at, end - at));
        if (esc != std::string::npos) std::this_thread::sleep_for(150ms);
        at = end;
      }
    });
  });
  typist.join();
  rendered.Feed(pty.TakeOutput());
  ExpectSameScreens(memory, rendered);
  EXPECT_TRUE(rendered.cursorVisible());
  EXPECT_EQ(rendered.bells(), 0);  // bytes 7 in texts are glyphs, never bells
  // Row 1 has scrolled away; the last row is as it was.
  EXPECT_EQ(rendered.RowText(rows), statusRow);
  terminal.GiveBackHost();
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalScreenTest,
                         ::testing::Values(std::make_pair(25, 80), std::make_pair(30, 100),
                                           std::make_pair(25, 60), std::make_pair(3, 45),
                                           std::make_pair(2, 80)),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

TEST_F(TerminalScreen, StartingOnTheLastRowScrollsTheWindowOnceAndKeepsTheLastRow) {
  RenderedScreen rendered(25, 80);
  rendered.Feed("top row\x1b[24;1Hrow 24\x1b[25;1H$ typestik");
  TerminalDevice& terminal = Start(25, 12);
  Show("first");
  rendered.Feed(pty.TakeOutput());
  EXPECT_EQ(rendered.RowText(23), "row 24");
  EXPECT_EQ(rendered.RowText(24), "first");
  EXPECT_EQ(rendered.RowText(25), "$ typestik");
  EXPECT_EQ(rendered.Cursor(), std::make_pair(24, 6));
  terminal.GiveBackHost();
}

// With a locale that is not UTF-8 the terminal gets ASCII and "?" for every other byte.
TEST_F(TerminalScreen, WithoutUtf8OnlyAsciiIsSentAsItIs) {
  TerminalEnvironment environment = Utf8Terminal();
  environment.utf8 = false;
  TerminalDevice& terminal = Open(1, 1, environment);
  pty.TakeOutput();
  const std::uint8_t bytes[] = {'A', 0, 7, 27, 127, 130, 255, '~', ' '};
  terminal.WriteCells(1, 1, bytes, sizeof bytes, 7);
  terminal.FlushDisplay();
  const std::string output = pty.TakeOutput();
  EXPECT_CONTAINS(output, "A??????~ ");
  for (const char c : output) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  terminal.GiveBackHost();
}

TEST_F(TerminalScreen, EachScreenOperationIsOneWriteWithTheCursorHiddenWhileCellsChange) {
  TerminalDevice& terminal = Start(24, 1);
  pty.TakeOutput();
  Show(std::string(200, 'x'));  // two scrolls inside it
  const std::string output = pty.TakeOutput();
  ASSERT_GE(output.size(), 12u);
  EXPECT_EQ(output.substr(0, 6), "\x1b[?25l");
  EXPECT_EQ(output.substr(output.size() - 6), "\x1b[?25h");
  EXPECT_EQ(output.find("\x1b[?25h"), output.size() - 6);
  terminal.GiveBackHost();
}

// --- the cursor position at start

TEST(TerminalStart, KeysTypedBeforeThePositionAnswerAreKeptInOrder) {
  PtyPair pty(25, 80);
  pty.Type("ab\x1b[D");
  pty.AnswerPositionRequest(PositionAnswer(5, 10) + "c");
  TerminalDevice terminal(pty.slave(), pty.slave(), Utf8Terminal());
  EXPECT_TRUE(pty.WaitForOutput("\x1b[6n"));
  EXPECT_TRUE(terminal.positionReported());
  const DisplayInfo display = terminal.QueryDisplay();
  EXPECT_EQ(display.cursorRow, 5);
  EXPECT_EQ(display.cursorColumn, 10);
  EXPECT_EQ(display.rows, 25);
  EXPECT_EQ(display.mode, textMode80);
  std::atomic<bool> stop{false};
  terminal.WatchBreakKey(stop);
  for (const Key expected : {CharacterKey('a'), CharacterKey('b'), leftArrowKey, CharacterKey('c')}) {
    const std::optional<Key> key = terminal.ReadKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, expected);
  }
  EXPECT_FALSE(terminal.PollKey());
}

// A terminal that never answers costs the wait and no more: the cursor is taken to be at the
// start of the last row. An answer that comes late is not taken for a key.
TEST(TerminalStart, WithoutAnAnswerTheCursorIsAtTheStartOfTheLastRow) {
  PtyPair pty(25, 80);
  const auto before = std::chrono::steady_clock::now();
  TerminalDevice terminal(pty.slave(), pty.slave(), Utf8Terminal(200ms));
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_FALSE(terminal.positionReported());
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 20s);
  EXPECT_EQ(terminal.QueryDisplay().cursorRow, 25);
  EXPECT_EQ(terminal.QueryDisplay().cursorColumn, 1);
  std::atomic<bool> stop{false};
  terminal.WatchBreakKey(stop);
  pty.Type(PositionAnswer(7, 7) + "x");
  const std::optional<Key> key = terminal.ReadKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, CharacterKey('x'));
}

TEST(TerminalStart, ACursorBeyondTheConsolesColumnsStandsAtTheLastOfThem) {
  PtyPair pty(25, 120);
  pty.AnswerPositionRequest(PositionAnswer(4, 100));
  TerminalDevice terminal(pty.slave(), pty.slave(), Utf8Terminal());
  EXPECT_EQ(terminal.QueryDisplay().cursorColumn, 80);
  EXPECT_EQ(terminal.QueryDisplay().cursorRow, 4);
}

struct SizeCase {
  int rows, columns;
  std::optional<TerminalRefusal> refusal;
  std::uint8_t mode;
  std::uint8_t usedRows;
};

TEST(TerminalStart, TheSizeDecidesTheColumnsOrRefusesTheTerminal) {
  const std::vector<SizeCase> cases = {
      {25, 80, std::nullopt, textMode80, 25},
      {50, 200, std::nullopt, textMode80, 50},
      {25, 79, std::nullopt, textMode40, 25},
      {25, 40, std::nullopt, textMode40, 25},
      {25, 39, TerminalRefusal::TooNarrow, 0, 0},
      {1, 80, TerminalRefusal::TooShort, 0, 0},
      {2, 80, std::nullopt, textMode80, 2},
      {300, 80, std::nullopt, textMode80, 255},
      {0, 0, std::nullopt, textMode80, 25},  // a terminal that does not know its size
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
    PtyPair pty(c.rows, c.columns);
    pty.AnswerPositionRequest(PositionAnswer(1, 1));
    termios before{};
    tcgetattr(pty.slave(), &before);
    if (c.refusal) {
      try {
        TerminalDevice terminal(pty.slave(), pty.slave(), Utf8Terminal());
        ADD_FAILURE() << "not refused";
      } catch (const TerminalRefused& refused) {
        EXPECT_EQ(refused.refusal(), *c.refusal);
        EXPECT_EQ(std::string(refused.what()), std::string(RefusalMessage(*c.refusal)));
      }
      termios after{};
      tcgetattr(pty.slave(), &after);
      EXPECT_TRUE(SameSettings(before, after));
    } else {
      TerminalDevice terminal(pty.slave(), pty.slave(), Utf8Terminal());
      EXPECT_EQ(terminal.QueryDisplay().mode, c.mode);
      EXPECT_EQ(terminal.QueryDisplay().rows, c.usedRows);
    }
  }
}

TEST(TerminalStart, SomethingThatIsNoTerminalIsRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  try {
    TerminalDevice terminal(fds[0], fds[1], Utf8Terminal());
    ADD_FAILURE() << "not refused";
  } catch (const TerminalRefused& refused) {
    EXPECT_EQ(refused.refusal(), TerminalRefusal::NoTerminal);
    EXPECT_STREQ(refused.what(), "typestik: no terminal to run on");
  }
  close(fds[0]);
  close(fds[1]);
}

// The character set is the C library's answer for the user's locale, whichever of LC_ALL,
// LC_CTYPE and LANG sets it; a locale that is not installed is the "C" one, whatever its name
// says. The program's own locale stays "C".
TEST(TerminalStart, TheLocaleIsUtf8AsTheCLibrarySetsItUp) {
  struct LocaleCase {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  };
  const LocaleCase cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "C.utf8", true},
      {"", "", "C.UTF-8", true},          // empty ones do not count
      {"C", nullptr, "C.UTF-8", false},   // LC_ALL comes first
      {"C.UTF-8", nullptr, "C", true},
      {nullptr, "C.UTF-8", "POSIX", true},
      {nullptr, "C", "C.UTF-8", false},   // LC_CTYPE before LANG
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "xx_NOWHERE.UTF-8", false},  // named UTF-8, but not installed
  };
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "(unset)") + " LC_CTYPE=" +
                 (c.lcCtype ? c.lcCtype : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)"));
    set("LC_ALL", c.lcAll);
    set("LC_CTYPE", c.lcCtype);
    set("LANG", c.lang);
    EXPECT_EQ(LocaleIsUtf8(), c.utf8);
    EXPECT_EQ(TerminalEnvironment::FromProcess().utf8, c.utf8);
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  }
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", "C.UTF-8", 1);
}

// A dumb terminal is refused before anything reaches it: no settings changed, nothing written.
TEST(TerminalStart, ATerminalThatCannotPlaceItsCursorIsRefused) {
  for (const char* term : {"dumb", "dumb-emacs-ansi"}) {
    SCOPED_TRACE(term);
    EXPECT_FALSE(TermPlacesCursor(term));
  }
  for (const char* term : {"xterm-256color", "linux", "screen", "tmux-256color", "vt100", "dumbo", ""}) {
    SCOPED_TRACE(term);
    EXPECT_TRUE(TermPlacesCursor(term));
  }
  PtyPair pty(25, 80);
  pty.AnswerPositionRequest(PositionAnswer(1, 1));
  termios before{};
  tcgetattr(pty.slave(), &before);
  TerminalEnvironment dumb = Utf8Terminal();
  dumb.placesCursor = false;
  try {
    TerminalDevice terminal(pty.slave(), pty.slave(), dumb);
    ADD_FAILURE() << "not refused";
  } catch (const TerminalRefused& refused) {
    EXPECT_EQ(refused.refusal(), TerminalRefusal::NoCursorAddressing);
    const std::string message = refused.what();
    EXPECT_CONTAINS(message, "--catalog");
    EXPECT_LACKS(message, "\n");
  }
  termios after{};
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameSettings(before, after));
  EXPECT_EQ(pty.TakeOutput(), "");
}

// --- keys

struct TypedKeysCase {
  std::string name;
  std::string typed;
  std::vector<Key> keys;
};

TEST_F(TerminalKeys, RealKeySequencesArriveAsPcKeys) {
  TerminalDevice& terminal = Open();
  std::atomic<bool> stop{false};
  terminal.WatchBreakKey(stop);
  const std::vector<TypedKeysCase> cases = {
      {"enter, ctrl+j and backspace", "\r\n\x7f", {enterKey, CharacterKey(10), backspaceKey}},
      {"no cr to lf translation, no flow control", "\r\x13\x11", {enterKey, CharacterKey(19), CharacterKey(17)}},
      {"ctrl+c and ctrl+z are typed", "\x03\x1a", {CharacterKey(3), CharacterKey(26)}},
      {"xterm cursor keys", "\x1b[D\x1b[A\x1b[H\x1b[F", {leftArrowKey, Key{0, 72}, Key{0, 71}, Key{0, 79}}},
      {"tmux application cursor keys", "\x1bOD\x1bOP", {leftArrowKey, Key{0, 59}}},
      {"function keys", "\x1b[15~\x1b[24~\x1b[3~", {Key{0, 63}, Key{0, 134}, Key{0, 83}}},
      {"esc and a quick letter, as tmux joins them", "\x1bx", {escapeKey, CharacterKey('x')}},
      {"utf-8 characters", "é╔€x", {Key{130, 0}, Key{201, 0}, CharacterKey('x')}},
      {"an unknown sequence is one key", "\x1b[200~y", {Key{0, 0}, CharacterKey('y')}},
  };
  for (const TypedKeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    pty.Type(c.typed);
    for (const Key& expected : c.keys) {
      const std::optional<Key> key = terminal.ReadKey();
      ASSERT_TRUE(key);
      EXPECT_EQ(*key, expected) << int{key->code} << "," << int{key->scan};
    }
  }
  EXPECT_FALSE(terminal.PollKey());
}

TEST_F(TerminalKeys, ALoneEscArrivesOnceNothingFollowsIt) {
  TerminalDevice& terminal = Open();
  std::atomic<bool> stop{false};
  terminal.WatchBreakKey(stop);
  pty.Type("\x1b");
  const auto typed = std::chrono::steady_clock::now();
  const std::optional<Key> key = terminal.ReadKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, escapeKey);
  EXPECT_GE(std::chrono::steady_clock::now() - typed, 45ms);
}

// Keys typed during a beep are read while it waits, so an Esc typed then is an Esc, not Alt with
// the key typed after it.
TEST_F(TerminalKeys, AnEscTypedDuringABeepIsAnEsc) {
  TerminalDevice& terminal = Start();
  // The test's own timing: the keys come during the beep, the next ones after the Esc's wait for
  // a sequence's next byte.
  std::thread typist([&] {
    std::this_thread::sleep_for(20ms);
    pty.Type("x\x1b");
    std::this_thread::sleep_for(400ms);
    pty.Type("ok\r");
  });
  Beep(1);
  const TextValue prompt = MakeText("> ");
  PromptedInput(&prompt, suppressQuestionMark);
  typist.join();
  EXPECT_EQ(TakeTextItem().view(), "ok");
  terminal.GiveBackHost();
}

TEST_F(TerminalKeys, ABurstOfThousandsOfKeysArrivesWholeAndInOrder) {
  TerminalDevice& terminal = Open();
  std::atomic<bool> stop{false};
  terminal.WatchBreakKey(stop);
  constexpr int count = 30000;
  std::thread typist([&] {
    std::string burst;
    for (int i = 0; i < count; ++i) burst += i % 5 == 0 ? std::string("\x1b[D") : std::string(1, static_cast<char>('a' + i % 26));
    for (std::size_t at = 0; at < burst.size(); at += 1000) pty.Type(std::string_view(burst).substr(at, 1000));
  });
  for (int i = 0; i < count; ++i) {
    const std::optional<Key> key = terminal.ReadKey();
    ASSERT_TRUE(key) << i;
    ASSERT_EQ(*key, i % 5 == 0 ? leftArrowKey : CharacterKey(static_cast<std::uint8_t>('a' + i % 26))) << i;
  }
  typist.join();
}

TEST_F(TerminalKeys, FlushKeysDiscardsTheTypeAhead) {
  TerminalDevice& terminal = Open();
  std::atomic<bool> stop{false};
  terminal.WatchBreakKey(stop);
  pty.Type("abc");
  ASSERT_TRUE(WaitFor("the three keys in the terminal's input", [&] {
    int waiting = 0;
    return ioctl(pty.slave(), FIONREAD, &waiting) == 0 && waiting >= 3;
  }));
  EXPECT_TRUE(terminal.PollKey());
  terminal.FlushKeys();
  EXPECT_FALSE(terminal.PollKey());
  pty.Type("d");
  EXPECT_EQ(terminal.ReadKey(), CharacterKey('d'));
}

// --- the stop signals and a terminal that goes away

class TerminalStopTest : public TerminalOnPty, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalStopTest, ASignalWakesAKeyWaitAtOnceWithTheStopFlagSet) {
  TerminalDevice& terminal = Open();
  std::atomic<bool> stop{false};
  terminal.WatchBreakKey(stop);
  std::thread sender([signal = GetParam()] {
    EXPECT_TRUE(WaitFor("the key wait", [] { return ThreadAsleep(getpid()); }));
    kill(getpid(), signal);
  });
  const std::optional<Key> key = terminal.ReadKey();
  sender.join();
  EXPECT_FALSE(key);
  EXPECT_TRUE(stop);
  // The wait does not block again while the stop waits to be acted on.
  EXPECT_FALSE(terminal.ReadKey());
  terminal.GiveBackHost();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalStopTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A stop that comes before anyone watches is kept for the first watcher.
TEST_F(TerminalStop, AStopBeforeTheWatchStartsIsHandedToTheWatcher) {
  TerminalDevice& terminal = Open();
  kill(getpid(), SIGTERM);
  std::atomic<bool> stop{false};
  terminal.WatchBreakKey(stop);
  EXPECT_TRUE(stop);
}

// Between key waits (the pass, an ending), the terminal is read at the check points: the stop key
// typed meanwhile sets the flag there, however many keys stand before it, and the keys around it
// are kept, in order, for the next key wait.
TEST_F(TerminalStop, TheStopKeyTypedBetweenKeyWaitsIsSeenAtTheNextCheckPoint) {
  TerminalDevice& terminal = Open();
  std::atomic<bool> stop{false};
  terminal.WatchBreakKey(stop);
  const auto typed = [&](std::string_view keys) {
    pty.Type(keys);
    pollfd arrived{pty.slave(), POLLIN, 0};
    ASSERT_EQ(poll(&arrived, 1, 5000), 1);
    // The rest of the keys behind the first.
    ASSERT_TRUE(WaitFor("all the keys in the terminal's input", [&] {
      int waiting = 0;
      return ioctl(pty.slave(), FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(keys.size());
    }));
  };
  // More keys than the type-ahead holds, in loads that the terminal's own buffer takes: the stop
  // key comes behind them.
  const std::string ahead(3000, 'x');
  typed("ab");
  ReadWatchedInput();
  EXPECT_FALSE(stop);
  typed("cd" + ahead);
  ReadWatchedInput();
  typed(ahead + "\x1c");
  ReadWatchedInput();
  EXPECT_TRUE(stop);
  stop = false;
  for (const char expected : std::string("abcdxx")) {
    EXPECT_EQ(terminal.ReadKey(), CharacterKey(static_cast<std::uint8_t>(expected)));
  }
  terminal.GiveBackHost();
}

// A closed terminal: the key wait ends as a stop request, output goes nowhere, nothing blocks.
TEST_F(TerminalStop, ATerminalThatGoesAwayBecomesAStopRequest) {
  TerminalDevice& terminal = Start();
  std::thread closer([&] {
    EXPECT_TRUE(WaitFor("the key wait", [] { return ThreadAsleep(getpid()); }));
    pty.CloseMaster();
  });
  const TextValue prompt = MakeText("> ");
  EXPECT_THROW(PromptedInput(&prompt, suppressQuestionMark), ProgramEnded);
  closer.join();
  EXPECT_TRUE(terminal.terminalGone());
  // What a later end would still show is dropped without a fault.
  Line(std::string(5000, 'x'));
  Beep(1);
  EXPECT_FALSE(terminal.ReadKey());
  terminal.GiveBackHost();
}

// --- the tone and the clock

TEST_F(TerminalTone, TheBellRingsWhenEachToneBeginsAndTonesQueue) {
  TerminalDevice& terminal = Open();
  pty.TakeOutput();
  ASSERT_TRUE(terminal.ReserveToneQueue());
  const auto began = std::chrono::steady_clock::now();
  terminal.StartTone(1492, 247ms);
  terminal.StartTone(1492, 247ms);  // waits its turn
  EXPECT_TRUE(terminal.ToneSounding());
  EXPECT_EQ(pty.TakeOutput(), "\a");
  while (terminal.ToneSounding()) terminal.WaitForClockChange(terminal.ClockTicks());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 494ms);
  EXPECT_EQ(pty.TakeOutput(), "\a");
  terminal.StartTone(1492, 247ms);
  terminal.StartTone(1492, 247ms);
  terminal.SilenceSpeaker();
  EXPECT_FALSE(terminal.ToneSounding());
  std::this_thread::sleep_for(300ms);  // longer than the tone: a ring still to come would be due
  terminal.ToneSounding();
  EXPECT_EQ(pty.TakeOutput(), "\a");  // the waiting one never rang
  terminal.GiveBackHost();
}

TEST_F(TerminalTone, TheBeepWaitsEightTicksOfTheClock) {
  TerminalDevice& terminal = Start();
  const std::uint32_t ticks = terminal.ClockTicks();
  const auto began = std::chrono::steady_clock::now();
  Beep(1);
  EXPECT_GE(terminal.ClockTicks() - ticks, 8u);
  // Seven whole ticks at the least (the first may be a part of one).
  EXPECT_GE(std::chrono::steady_clock::now() - began, 7 * 54925us);
  EXPECT_FALSE(terminal.ToneSounding());
  RenderedScreen rendered(25, 80);
  rendered.Feed(pty.TakeOutput());
  EXPECT_EQ(rendered.bells(), 1);
  terminal.GiveBackHost();
}

TEST_F(TerminalTone, OnTheLinuxConsoleTheBellIsTunedAndTunedBack) {
  pty.AnswerPositionRequest(PositionAnswer(1, 1));
  TerminalEnvironment environment = Utf8Terminal();
  environment.linuxConsole = true;
  auto terminal = std::make_unique<TerminalDevice>(pty.slave(), pty.slave(), environment);
  EXPECT_CONTAINS(pty.TakeOutput(), "\x1b[10;800]\x1b[11;247]");
  terminal.reset();
  EXPECT_CONTAINS(pty.TakeOutput(), "\x1b[10]\x1b[11]");
}

// --- the settings given back

TEST(TerminalEnd, EveryTerminalSettingIsGivenBackExactly) {
  PtyPair pty(25, 80);
  pty.AnswerPositionRequest(PositionAnswer(6, 1));
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  const int flagsBefore = fcntl(pty.slave(), F_GETFL);
  RenderedScreen rendered(25, 80);
  {
    TerminalDevice terminal(pty.slave(), pty.slave(), Utf8Terminal());
    termios raw{};
    tcgetattr(pty.slave(), &raw);
    // No key makes a signal: Ctrl+\ is read as the stop key by typestik itself.
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    StartConsoleOn(terminal);
    Line("shown");
    SetCursorVisible(false);
    EXPECT_THROW(EndProgram(), ProgramEnded);
    termios after{};
    tcgetattr(pty.slave(), &after);
    EXPECT_TRUE(SameSettings(before, after));
    EXPECT_EQ(fcntl(pty.slave(), F_GETFL), flagsBefore);
  }
  const std::string output = pty.TakeOutput();
  EXPECT_TRUE(output.ends_with("\x1b[0m\x1b[r\x1b[7;1H\x1b[?25h")) << output;
  rendered.Feed(output);
  EXPECT_TRUE(rendered.cursorVisible());
  EXPECT_EQ(rendered.Cursor(), std::make_pair(7, 1));
  // The scroll region is the whole screen again: a line feed on the last row scrolls row 1 away.
  rendered.Feed("\x1b[1;1Htop\x1b[25;1H\n");
  EXPECT_EQ(rendered.RowText(1), "");
}

TEST(TerminalEnd, TheDestructorGivesTheSettingsBackWhenTheEndNeverRan) {
  PtyPair pty(25, 80);
  pty.AnswerPositionRequest(PositionAnswer(1, 1));
  termios before{};
  tcgetattr(pty.slave(), &before);
  {
    TerminalDevice terminal(pty.slave(), pty.slave(), Utf8Terminal());
    ConnectConsole(terminal);
  }
  termios after{};
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameSettings(before, after));
}

TEST(TerminalEnd, TheEndGivesTheTerminalBackAlsoWhenTheConsoleNeverStarted) {
  PtyPair pty(25, 80);
  pty.AnswerPositionRequest(PositionAnswer(1, 1));
  termios before{};
  tcgetattr(pty.slave(), &before);
  TerminalDevice terminal(pty.slave(), pty.slave(), Utf8Terminal());
  ConnectConsole(terminal);
  EndConsoleTones();
  EndConsoleDisplay();
  termios after{};
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameSettings(before, after));
}

}  // namespace
}  // namespace typestik
