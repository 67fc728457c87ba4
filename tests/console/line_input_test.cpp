// Prompted line input on the in-memory PC screen: echo, editing across row edges, the line limit,
// the stop key, and the rules by which TakeTextItem takes the answer.
#include <string>
#include <vector>

#include "console_fixture.h"
#include "support/expected_program.h"

namespace typestik {
namespace {

using expected::letterPrompt;
using expected::namePrompt;

class LineInputTest : public ConsoleTest {
 protected:
  // Asks as the program does (no "? ", a line end after Enter) and returns the answer.
  std::string Ask(const std::string& prompt, std::uint8_t switches = suppressQuestionMark) {
    const TextValue text = MakeText(prompt);
    PromptedInput(&text, switches);
    return std::string(TakeTextItem().view());
  }
};

struct ItemCase {
  std::string typed;
  std::string item;
};

// Enter is pressed after each line; TakeTextItem gives the answer's first field.
TEST_F(LineInputTest, TheAnswerIsTheFirstFieldOfTheTypedLine) {
  const std::vector<ItemCase> cases = {
      {"", ""},
      {"    ", ""},
      {",F", ""},
      {"   F", "F"},
      {"F ", "F "},
      {"F,G", "F"},
      {"F G", "F G"},
      {"\"F\"", "F"},
      {"\"F", "F"},
      {"\"\"", ""},
      {"A\"B", "A\"B"},
      {"f", "f"},
      {"\t\nF", "F"},
      {" \" a b \" , c", " a b "},
      {"\"x\"y", "x"},
      {"ORION,", "ORION"},
      {std::string("\0F", 2), std::string("\0F", 2)},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE("typed [" + c.typed + "]");
    screen().PushText(c.typed);
    screen().PushKey(enterKey);
    EXPECT_EQ(Ask("> "), c.item);
  }
}

// What is left after the first field stays unread, and a second take goes on from there.
TEST(TakeItemFrom, MovesPastTheFieldAndTheSeparatorAfterIt) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a,b,c", {"a", "b", "c", ""}},
      {"\"a\" , b", {"a", "b", ""}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"a\"b,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
  };
  for (const auto& [typed, items] : cases) {
    SCOPED_TRACE(typed);
    TypedLine line;
    for (const char c : typed) ApplyKeyToLine(line, Key{static_cast<std::uint8_t>(c), 0});
    for (const std::string& expected : items) {
      const TextItem item = TakeItemFrom(line);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.bytes.data() + item.start), item.length),
                expected);
      EXPECT_EQ(line.readPosition + line.length, static_cast<int>(typed.size()));
    }
  }
}

TEST_F(LineInputTest, TheTypedLineIsEchoedAfterThePromptAndEnterEndsTheScreenLine) {
  screen().PushText("Orion");
  screen().PushKey(enterKey);
  EXPECT_EQ(Ask("NAME > "), "Orion");
  EXPECT_EQ(screen().TrimmedRowText(1), "NAME > Orion");
  EXPECT_EQ(Cursor(), std::make_pair(2, 1));
}

TEST_F(LineInputTest, TheSwitchesAddTheQuestionMarkAndKeepTheCursorOnTheLine) {
  screen().PushText("ab\r");
  Ask("WHAT", 0);
  EXPECT_EQ(screen().TrimmedRowText(1), "WHAT? ab");
  EXPECT_EQ(Cursor(), std::make_pair(2, 1));

  screen().PushText("cd\r");
  Ask("NEXT", suppressQuestionMark | stayOnLine);
  EXPECT_EQ(screen().TrimmedRowText(2), "NEXTcd");
  EXPECT_EQ(Cursor(), std::make_pair(2, 7));

  screen().PushText("e\r");
  PromptedInput(nullptr, stayOnLine);
  EXPECT_EQ(screen().TrimmedRowText(2), "NEXTcd? e");
}

struct EditCase {
  std::string name;
  std::vector<Key> keys;  // Enter follows
  std::string answer;
  std::string row;        // row 1 afterwards, without trailing blanks
  int cursorColumn;       // before Enter
};

TEST_F(LineInputTest, BackspaceLeftArrowAndEscEditTheLineAndTheScreen) {
  const Key a = CharacterKey('a'), b = CharacterKey('b'), c = CharacterKey('c');
  const Key del127 = CharacterKey(127);
  const std::vector<EditCase> cases = {
      {"backspace", {a, b, backspaceKey, c}, "ac", "> ac", 5},
      {"left arrow", {a, b, leftArrowKey, leftArrowKey, c}, "c", "> c", 4},
      {"backspace on an empty line", {backspaceKey, leftArrowKey, a}, "a", "> a", 4},
      {"esc", {a, b, c, escapeKey}, "", ">", 3},
      {"esc then more", {a, b, escapeKey, c}, "c", "> c", 4},
      {"esc on an empty line", {escapeKey, escapeKey}, "", ">", 3},
      {"other keys without a character add 0", {NamedKeyWith(NamedKey::F1), CharacterKey('F')},
       std::string("\0F", 2), std::string("> \0F", 4), 5},
      {"ctrl+left is no left arrow", {a, NamedKeyWith(NamedKey::Left, ctrlModifier)},
       std::string("a\0", 2), std::string("> a\0", 4), 5},
      {"127 is an ordinary byte", {a, del127}, "a\x7f", "> a\x7f", 5},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    for (const Key& key : c.keys) screen().PushKey(key);
    screen().PushKey(enterKey);
    const TextValue prompt = MakeText("> ");
    PromptedInput(&prompt, suppressQuestionMark | stayOnLine);
    EXPECT_EQ(std::string(TakeTextItem().view()), c.answer);
    EXPECT_EQ(screen().TrimmedRowText(1), c.row);
    EXPECT_EQ(Cursor(), std::make_pair(1, c.cursorColumn));
  }
}

// After the 76-character prompt the fifth key lands in column 1 of the next row; erasing goes
// back across the row edge to column 80.
TEST_F(LineInputTest, ErasingGoesBackAcrossTheRowEdge) {
  screen().PushText("abcde");
  screen().PushKey(backspaceKey);
  screen().PushKey(backspaceKey);
  screen().PushText("X\r");
  EXPECT_EQ(Ask(namePrompt), "abcX");
  EXPECT_EQ(screen().RowText(1), namePrompt + "abcX");
  EXPECT_EQ(screen().TrimmedRowText(2), "");
  // The answer ends in column 80: the line end leaves an empty row below it.
  EXPECT_EQ(Cursor(), std::make_pair(3, 1));
}

TEST_F(LineInputTest, TheCursorFollowsEachErasedCell) {
  const TextValue prompt = MakeText(namePrompt);
  screen().PushText("abcde");
  screen().PushKey(backspaceKey);
  screen().PushBreak();  // stops the wait after these keys, leaving the screen as it was then
  EXPECT_THROW(PromptedInput(&prompt, suppressQuestionMark), ProgramEnded);
  EXPECT_EQ(screen().TrimmedRowText(2), "");
  EXPECT_EQ(VisibleCursor(), std::make_pair(2, 1));

  Start();
  screen().PushText("abcde");
  screen().PushKey(backspaceKey);
  screen().PushKey(backspaceKey);
  screen().PushBreak();
  EXPECT_THROW(PromptedInput(&prompt, suppressQuestionMark), ProgramEnded);
  EXPECT_EQ(screen().RowText(1), namePrompt + "abc ");
  EXPECT_EQ(VisibleCursor(), std::make_pair(1, 80));
}

// A key that fills the last cell of row 24 owes a scroll; erasing it first pays the scroll, then
// blanks the byte where it now stands, one row higher.
TEST_F(LineInputTest, ErasingAfterTheLastCellOfTheWindowPaysTheOwedScrollFirst) {
  Start({.cursorRow = 24, .cursorColumn = 1});
  screen().PushText("wxyz");
  screen().PushKey(backspaceKey);
  screen().PushKey(backspaceKey);
  screen().PushText("Q\r");
  EXPECT_EQ(Ask(namePrompt), "wxQ");
  EXPECT_EQ(screen().RowText(23), namePrompt + "wxQ ");
  EXPECT_EQ(screen().scrollCount(), 1);  // the owed scroll; the line end goes on to row 24
  EXPECT_EQ(Cursor(), std::make_pair(24, 1));
}

TEST_F(LineInputTest, EscAfterAWrappedAnswerLeavesTheCursorRightAfterThePrompt) {
  screen().PushText(Letters(90));
  screen().PushKey(escapeKey);
  screen().PushText("ok\r");
  EXPECT_EQ(Ask(namePrompt), "ok");
  EXPECT_EQ(screen().RowText(1), namePrompt + "ok  ");
  EXPECT_EQ(screen().TrimmedRowText(2), "");
  EXPECT_EQ(screen().TrimmedRowText(3), "");
}

// The 256th and later keys are dropped without a sound; editing keys still act.
TEST_F(LineInputTest, TheLineKeepsItsFirst255Bytes) {
  screen().PushText(std::string(300, 'x'));
  screen().PushKey(backspaceKey);
  screen().PushText("yz\r");
  const std::string answer = Ask("");
  EXPECT_EQ(answer, std::string(254, 'x') + "y");
  EXPECT_TRUE(screen().tones().empty());
  // 255 cells echoed from column 1: rows 1 to 3 full, 15 on row 4.
  EXPECT_EQ(screen().TrimmedRowText(4), std::string(14, 'x') + "y");
}

TEST_F(LineInputTest, ABurstOfThousandsOfTypedAheadKeysIsTakenInOrder) {
  std::string burst;
  for (int i = 0; i < 5000; ++i) burst += (i % 50 == 49) ? '\r' : static_cast<char>('a' + i % 26);
  screen().PushText(burst);
  for (int line = 0; line < 100; ++line) {
    const std::string expected = burst.substr(static_cast<std::size_t>(line) * 50, 49);
    ASSERT_EQ(Ask("> "), expected) << line;
  }
  EXPECT_EQ(screen().keysWaiting(), 0u);
}

// A stop request during the wait ends the program there, with what was typed left on the screen.
TEST_F(LineInputTest, AStopDuringTheKeyWaitEndsTheProgramWithTheTypedKeysShown) {
  screen().PushText("ab");
  screen().PushBreak();
  screen().PushText("cd\r");
  const TextValue prompt = MakeText("> ");
  EXPECT_THROW(PromptedInput(&prompt, suppressQuestionMark), ProgramEnded);
  EXPECT_EQ(screen().TrimmedRowText(1), "> ab");
  EXPECT_EQ(screen().TrimmedRowText(2), "");
  EXPECT_TRUE(screen().hostGivenBack());
  EXPECT_EQ(screen().emptyQueueStops(), 0);
}

TEST_F(LineInputTest, RunningOutOfTestKeysEndsTheProgramAsCtrlBreakWould) {
  screen().PushText("ab");
  const TextValue prompt = MakeText("> ");
  EXPECT_THROW(PromptedInput(&prompt, suppressQuestionMark), ProgramEnded);
  EXPECT_EQ(screen().emptyQueueStops(), 1);
  EXPECT_EQ(screen().TrimmedRowText(1), "> ab");
}

TEST_F(LineInputTest, CtrlCAndOtherControlKeysAreTypedAsBytes) {
  screen().PushKey(CharacterKey(3));
  screen().PushKey(CharacterKey(9));
  screen().PushKey(CharacterKey(10));
  screen().PushKey(CharacterKey(26));
  screen().PushKey(enterKey);
  EXPECT_EQ(Ask(">"), "\x03\t\n\x1a");
  EXPECT_EQ(screen().RowText(1).substr(0, 5), ">\x03\t\n\x1a");
}

TEST_F(LineInputTest, KeysTypedDuringABeepBeginTheNextAnswer) {
  screen().PushText("F\r");
  Beep(1);
  EXPECT_EQ(Ask(letterPrompt), "F");
}

TEST_F(LineInputTest, TheCursorIsShownForTheLineAndGetsItsVisibilityBackAfter) {
  Start({.cursorShape = 0x2607});
  screen().PushText("a\r");
  Ask("> ", suppressQuestionMark | stayOnLine);
  EXPECT_FALSE(screen().cursorVisible());
  EXPECT_FALSE(CursorVisible());
}

}  // namespace
}  // namespace typestik
