// typestik.exe as a Windows user meets it, under wine: started in a console (a tmux pane), answered
// by key records, judged by the console's cells and cursor, the bells, the files, the exit status
// and the console's modes afterwards. The expectations are the Linux whole-program tests' own
// (support/expected_program.h).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/expected_program.h"
#include "support/scratch_directory.h"
#include "support/same_bytes.h"
#include "wine/e2e/wine_console.h"

namespace typestik::wine {
namespace {

using namespace std::chrono_literals;
using namespace expected;
namespace fs = std::filesystem;
using testing::ScratchDirectory;

class TypestikTest : public ::testing::Test {
 protected:
  void SetUp() override { NewConsole(); }

  // Starts typestik.exe in `folder` (the case's own by default), remembering the console's modes.
  void Start(const fs::path& in = {}) {
    modesBefore = console->Modes();
    console->Start(in.empty() ? dir.path() : in, "\"" + WindowsPath(Setting("TYPESTIK_EXE")) + "\"");
  }
  // Starts typestik.exe with `arguments` (a script, say) in the case's folder, remembering the
  // console's modes.
  void StartWith(const std::string& arguments) {
    modesBefore = console->Modes();
    console->Start(dir.path(), "\"" + WindowsPath(Setting("TYPESTIK_EXE")) + "\" " + arguments);
  }
  // A console of its own for the next case of a test.
  void NewConsole() { console = std::make_unique<WineConsole>(options); }

  // Until the prompt is on the cursor's row, alone, and the cursor just after it: the cells are
  // written before the cursor moves.
  bool WaitForPrompt(const std::string& prompt) {
    return console->WaitForScreen([&](const ConsoleScreen& s) {
      return TrimmedRight(s.FullRow(s.cursorRow())) == TrimmedRight(prompt) &&
             s.cursorColumn() == static_cast<int>(prompt.size()) + 1;
    });
  }

  // Answers the name question as a user would, once it is asked.
  void AnswerName(const std::string& name) {
    ASSERT_TRUE(WaitForPrompt(namePrompt)) << Shown();
    console->TypeText(name);
    console->Type(key::Enter);
  }

  // Answers both questions as a user would, waiting for each prompt.
  void Answer(const std::string& name, const std::string& letter) {
    ASSERT_NO_FATAL_FAILURE(AnswerName(name));
    ASSERT_TRUE(WaitForPrompt(letterPrompt)) << Shown();
    console->TypeText(letter);
    console->Type(key::Enter);
  }

  bool WaitForFinished() { return console->WaitForText(finished, 60s); }

  // A script stopped: status 130, the message on standard error (the console), the console's
  // modes as they were.
  void ExpectScriptStopped() {
    EXPECT_EQ(console->WaitForExit(60s), 130) << Shown();
    EXPECT_TRUE(console->WaitForText("typestik: stopped")) << Shown();
    EXPECT_EQ(console->Modes(), modesBefore) << "the console's modes were not given back";
  }

  // Exit status 0, and the console as it was before: its modes, a visible cursor.
  void ExpectCleanExit() {
    EXPECT_EQ(console->WaitForExit(60s), 0) << Shown();
    EXPECT_EQ(console->Modes(), modesBefore) << "the console's modes were not given back";
    EXPECT_TRUE(console->Screen().cursorVisible) << "the cursor was not given back";
  }

  std::string Shown() { return console->lastScreen().Text(); }
  // The row that shows `text` in full, 0 for none.
  int RowOf(const std::string& text) {
    for (int row = 1; row <= console->lastScreen().rows(); ++row) {
      if (Row(row) == text) return row;
    }
    return 0;
  }
  std::string Row(int row) { return console->lastScreen().Row(row); }

  WineConsoleOptions options;
  ScratchDirectory dir;
  std::unique_ptr<WineConsole> console;
  ConsoleModes modesBefore;
};

// The catalog of a full relabel: records around the label column and the cut, every kind of line
// end, every byte value but CR and 26 inside records, ended by a byte 26 with data after it.
std::string VariedCatalog() {
  std::string source;
  const std::string ends[] = {"\r\n", "\r", "\r\n", "\n\r\n"};
  for (int i = 0; i < 300; ++i) {
    const int length = (i * 37) % 260;
    std::string record;
    for (int j = 0; j < length; ++j) {
      char c = static_cast<char>((i * 31 + j * 7) % 256);
      if (c == '\r' || c == '\x1a') c = 'c';
      record += c;
    }
    source += record + ends[i % 4];
  }
  source += "last record without its line end";
  return source + "\x1a" "after the end of the data\r\n";
}

TEST_F(TypestikTest, TheStartScreenCellForCell) {
  Start();
  ASSERT_TRUE(WaitForPrompt(namePrompt)) << Shown();
  const ConsoleScreen s = console->lastScreen();
  ASSERT_EQ(s.rows(), 25);
  ASSERT_EQ(s.columns(), 80);
  for (int row = 1; row <= 16; ++row) {
    const std::string text = row <= 15 ? startLines[row - 1] : namePrompt;
    std::string padded = text + std::string(80 - text.size(), ' ');
    EXPECT_EQ(s.FullRow(row), padded) << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(s.cells[row - 1][column - 1].attribute, 7) << "row " << row << ", column " << column;
    }
  }
  for (int row = 17; row <= 25; ++row) EXPECT_EQ(s.Row(row), "") << "row " << row;
  EXPECT_EQ(s.cursorRow(), 16);
  EXPECT_EQ(s.cursorColumn(), static_cast<int>(namePrompt.size()) + 1);
  EXPECT_TRUE(s.cursorVisible);
  EXPECT_EQ(console->BellCount(), 0);
  console->Type(key::CtrlBreak);
  ExpectCleanExit();
}

TEST_F(TypestikTest, AFullRelabelMatchesTheReference) {
  const std::string source = VariedCatalog();
  dir.Write("CAT.ORV", source);
  Start();
  Answer("cat", "G");
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_SAME_BYTES(Relabelled(source, 'G'), dir.Read("NEW.ORV")) << "NEW.ORV differs";
  EXPECT_EQ(dir.Read("CAT.ORV"), source);
  EXPECT_EQ(Row(16), namePrompt + "cat");
  EXPECT_EQ(Row(17), letterPrompt + "G");
  EXPECT_EQ(Row(18), working);
  EXPECT_EQ(Row(19), finished);
  EXPECT_EQ(Row(20), "");
  EXPECT_EQ(console->lastScreen().cursorRow(), 20);
  EXPECT_EQ(console->lastScreen().cursorColumn(), 1);
  EXPECT_EQ(console->BellCount(), 1);
}

TEST_F(TypestikTest, AMissingSourceIsNamedAndLeavesNewCatalogAlone) {
  dir.Write("NEW.ORV", "keep me\r\n");
  Start();
  ASSERT_TRUE(WaitForPrompt(namePrompt)) << Shown();
  console->TypeText("mes");  // shown as typed: the name is upper-cased when it is opened
  console->Type(key::Enter);
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(Row(17), OpenFailure("mes.ORV"));
  EXPECT_EQ(Row(18), finished);
  EXPECT_FALSE(console->lastScreen().Contains(letterPrompt));
  EXPECT_EQ(console->BellCount(), 1);
  EXPECT_EQ(dir.Read("NEW.ORV"), "keep me\r\n");
}

class TallConsoleTest : public TypestikTest {
 protected:
  TallConsoleTest() { options.rows = 40; }  // room for every refusal without scrolling
};

TEST_F(TallConsoleTest, TheLetterQuestionRefusesUntilATableLetterIsGiven) {
  dir.Write("CAT.ORV", Record(90) + "\r\n");
  Start();
  ASSERT_NO_FATAL_FAILURE(AnswerName("CAT"));
  int row = 17;
  int bells = 0;
  for (const Refusal& r : letterRefusals) {
    ASSERT_TRUE(WaitForPrompt(letterPrompt)) << Shown();
    console->TypeText(r.answer);
    console->Type(key::Enter);
    ++bells;
    // The beep, then the message, then the question again on the row below it.
    ASSERT_TRUE(console->WaitForScreen(
        [&](const ConsoleScreen& s) { return s.Row(row + 2) == TrimmedRight(letterPrompt); }))
        << Shown();
    EXPECT_EQ(Row(row), TrimmedRight(letterPrompt + r.answer));
    EXPECT_EQ(Row(row + 1), r.message);
    EXPECT_EQ(console->BellCount(), bells) << "one beep per refusal";
    row += 2;
  }
  console->TypeText("   Q");  // leading blanks are skipped
  console->Type(key::Enter);
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(console->BellCount(), bells + 1);
  EXPECT_EQ(dir.Read("NEW.ORV"), Stamped(Record(90), 'Q'));
}

TEST_F(TypestikTest, EditingKeysAndTheLongestAnswer) {
  dir.Write("CAT.ORV", Record(88) + "\r\n");
  Start();
  ASSERT_TRUE(WaitForPrompt(namePrompt)) << Shown();
  // The answer on the screen (a byte 0 shows as a blank), with the cursor just after it.
  const auto shows = [&](const std::string& answer) {
    const std::size_t end = namePrompt.size() + answer.size();
    return console->WaitForScreen([&](const ConsoleScreen& s) {
      return s.Row(16) == TrimmedRight(namePrompt + answer).substr(0, 80) &&
             s.cursorRow() == 16 + static_cast<int>(end / 80) &&
             s.cursorColumn() == static_cast<int>(end % 80) + 1;
    });
  };
  struct Step {
    std::vector<KeyRecord> keys;
    std::string shown;
  } steps[] = {
      {KeysFor(U"ABX"), "ABX"},
      {{key::Backspace}, "AB"},
      {{key::BackspaceWithoutCharacter}, "A"},
      {KeysFor(U"Z9"), "AZ9"},
      {{key::Left}, "AZ"},
      // Other keys without a character add a byte 0, as on the PC.
      {{key::Home, key::F1}, "AZ  "},
      {{key::Backspace}, "AZ "},
      {{key::Escape}, ""},
      {KeysFor(U"dog"), "dog"},
      {{key::EscapeWithoutCharacter}, ""},
  };
  for (const Step& step : steps) {
    console->Type(step.keys);
    ASSERT_TRUE(shows(step.shown)) << "after typing toward \"" << step.shown << "\"\n" << Shown();
  }
  // 300 keys: only the first 255 are taken, and wrap onto the rows below.
  console->TypeText(std::string(300, 'x'));
  const auto xCount = [](const ConsoleScreen& s) {
    std::string answer;
    for (int row = 16; row <= s.rows(); ++row) answer += s.FullRow(row);
    answer.erase(0, namePrompt.size());
    return static_cast<int>(std::count(answer.begin(), answer.end(), 'x'));
  };
  const std::size_t end = namePrompt.size() + longestAnswer;  // cells from the prompt's start
  ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen& s) {
    return console->PendingInput() == 0 && xCount(s) == static_cast<int>(longestAnswer) &&
           s.cursorRow() == 16 + static_cast<int>(end / 80) &&
           s.cursorColumn() == static_cast<int>(end % 80) + 1;
  })) << Shown() << console->PendingInput() << " input records not taken";
  console->Type(key::Escape);
  ASSERT_TRUE(shows("")) << Shown();
  console->TypeText("cat");
  console->Type(key::EnterWithoutCharacter);  // Enter known by its key code alone
  ASSERT_TRUE(WaitForPrompt(letterPrompt)) << Shown();
  console->TypeText("D");
  console->Type(key::Enter);
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(dir.Read("NEW.ORV"), Stamped(Record(88), 'D'));
}

TEST_F(TypestikTest, CodePage437GlyphsTypedIntoAName) {
  const std::string source = Record(100) + "\r\n";
  dir.Write("CAFé.ORV", source);
  Start();
  ASSERT_TRUE(WaitForPrompt(namePrompt)) << Shown();
  // Characters of code page 437 show as its glyphs; Ctrl+C is the character 3 (♥); a character
  // outside the code page is ignored.
  console->Type(KeysFor(U"☺é€½"));
  console->Type(key::CtrlC);
  ASSERT_TRUE(console->WaitForText(namePrompt + "☺é½♥")) << Shown();
  console->Type(key::Escape);
  console->TypeText("café");
  console->Type(key::Enter);
  ASSERT_TRUE(WaitForPrompt(letterPrompt)) << Shown();
  EXPECT_EQ(Row(16), namePrompt + "café");
  console->TypeText("N");
  console->Type(key::Enter);
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(dir.Read("NEW.ORV"), Stamped(Record(100), 'N'));
}

// The ways a Windows user stops typestik: the stop key, Ctrl+Break, as the console reports it (a
// VK_CANCEL key record), the same record without its character, and a CTRL_C_EVENT (which another
// program sends, as wine does for a Ctrl+C typed at its terminal; the Ctrl+C key record itself
// stays the character 3, above). Each stage is one test with the table of ways to stop, each way
// in a console of its own.
struct WayToStop {
  const char* name;
  std::optional<KeyRecord> record;  // none: a CTRL_C_EVENT
};
const WayToStop waysToStop[] = {
    {"Ctrl+Break", key::CtrlBreak},
    {"Ctrl+Break without its character", KeyRecord{0x03, 0x46, 0, leftCtrlPressed}},
    {"a CTRL_C_EVENT", std::nullopt},
};

class StopTest : public TypestikTest {
 protected:
  void Stop(const WayToStop& way) {
    if (way.record) {
      console->Type(*way.record);
    } else {
      console->TypeAtTerminal("C-c");
    }
  }
};

TEST_F(StopTest, AtTheNamePrompt) {
  for (const WayToStop& way : waysToStop) {
    SCOPED_TRACE(way.name);
    NewConsole();
    Start();
    ASSERT_TRUE(WaitForPrompt(namePrompt)) << Shown();
    console->TypeText("HALF");
    ASSERT_TRUE(console->WaitForText(namePrompt + "HALF")) << Shown();
    Stop(way);
    ExpectCleanExit();
    EXPECT_FALSE(console->Screen().Contains(finished));
    EXPECT_EQ(Row(16), namePrompt + "HALF") << "the typed characters stay, and no ♥ was typed";
    EXPECT_EQ(console->BellCount(), 0);
    EXPECT_FALSE(dir.Exists("NEW.ORV"));
  }
}

TEST_F(StopTest, AtTheLetterPromptLeavesTheNewCatalogAsItWas) {
  for (const WayToStop& way : waysToStop) {
    SCOPED_TRACE(way.name);
    NewConsole();
    dir.Write("CAT.ORV", "A\r\n");
    dir.Write("NEW.ORV", "old\r\n");
    Start();
    ASSERT_NO_FATAL_FAILURE(AnswerName("CAT"));
    ASSERT_TRUE(WaitForPrompt(letterPrompt)) << Shown();
    Stop(way);
    ExpectCleanExit();
    EXPECT_FALSE(console->Screen().Contains(finished));
    EXPECT_SAME_BYTES("old\r\n", dir.Read("NEW.ORV"));  // the last run's result is not lost
  }
}

TEST_F(StopTest, DuringTheEndingBeepSuppressesFinished) {
  for (const WayToStop& way : waysToStop) {
    SCOPED_TRACE(way.name);
    NewConsole();
    dir.Write("CAT.ORV", "A\r\n");
    Start();
    ASSERT_NO_FATAL_FAILURE(Answer("CAT", "S"));
    // "Finished" follows the beep by eight clock ticks (about 0.44 s): the stop comes first.
    ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen&) {
      return console->BellCount() > 0;
    })) << Shown();
    Stop(way);
    ExpectCleanExit();
    EXPECT_FALSE(console->Screen().Contains(finished)) << Shown();
    EXPECT_SAME_BYTES("A\r\n", dir.Read("NEW.ORV"));
  }
}

// CON as the source catalog is the console's input, read while "Working......" shows: a Shift key
// (a key record with no character) is no data and no end, and the stop key then ends the run at
// once, with no "Finished".
inline constexpr KeyRecord shiftKey{0x10, 0x2a, 0, shiftPressed};

TEST_F(TypestikTest, TheStopKeyWhileTheConsoleIsTheSourceCatalog) {
  Start();
  Answer("CON", "M");
  ASSERT_TRUE(console->WaitForText(working)) << Shown();
  console->Type(shiftKey);
  ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen&) {
    return console->PendingInput() == 0;
  })) << "the Shift key was not taken";
  console->Type(key::CtrlBreak);
  ExpectCleanExit();
  EXPECT_FALSE(console->Screen().Contains(finished)) << Shown();
}

// The same with --catalog CON: the run stops with the message on standard error (the console)
// and status 130.
TEST_F(TypestikTest, TheStopKeyWhileTheConsoleIsTheSourceCatalogOfAScript) {
  StartWith("--catalog CON --letter M");
  // Taken from the console's input only once the run reads its source.
  console->Type(shiftKey);
  ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen&) {
    return console->PendingInput() == 0;
  })) << "the Shift key was not taken";
  console->Type(key::CtrlBreak);
  ExpectScriptStopped();
  EXPECT_FALSE(console->Screen().Contains(finished)) << Shown();
}

// Resizes of the window as a user makes them, which the program follows at its next output.
TEST_F(TypestikTest, AWindowShrunkAtTheLetterPromptKeepsThePromptOnItsLastTextRow) {
  dir.Write("CAT.ORV", Record(90) + "\r\n");
  Start();
  ASSERT_NO_FATAL_FAILURE(AnswerName("CAT"));
  ASSERT_TRUE(WaitForPrompt(letterPrompt)) << Shown();
  console->Resize(25, 0, 12);
  for (const std::string answer : {"m", "X"}) {
    console->TypeText(answer);
    console->Type(key::Enter);
    ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen& s) {
      return s.rows() == 12 && s.cursorRow() == 11 && s.Row(10) == "INVALID SELECTION!" &&
             s.Row(11) == TrimmedRight(letterPrompt) && s.Row(9) == letterPrompt + answer;
    })) << Shown();
    EXPECT_EQ(Row(12), "") << "the window's last row is kept";
  }
  console->TypeText("Q");
  console->Type(key::Enter);
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(dir.Read("NEW.ORV"), Stamped(Record(90), 'Q'));
}

// The buffer cut from 25 rows to 15 while the cursor is on row 21, below the new last row: what
// the program writes next goes onto a blank row, not over what the window still shows, and the
// run goes on to its end.
TEST_F(TypestikTest, ABufferCutBelowTheCursorTakesTheNextLinesOnBlankRows) {
  dir.Write("CAT.ORV", Record(90) + "\r\n");
  Start();
  ASSERT_NO_FATAL_FAILURE(AnswerName("CAT"));
  for (const std::string answer : {"m", "X"}) {
    ASSERT_TRUE(WaitForPrompt(letterPrompt)) << Shown();
    console->TypeText(answer);
    console->Type(key::Enter);
  }
  ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen& s) {
    return s.cursorRow() == 21 && s.Row(21) == TrimmedRight(letterPrompt);
  })) << Shown();
  console->Resize(15, 0, 15);
  const ConsoleScreen cut = console->Screen();
  // The letter goes on in the column after the prompt, on a blank row.
  const std::string letterRow = std::string(letterPrompt.size(), ' ') + "M";
  console->TypeText("M");
  ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen& s) {
    return s.rows() == 15 && s.Row(s.cursorRow()) == letterRow;
  })) << Shown() << "cut:\n" << cut.Text();
  // The rows the cut left, up to its last, moved up as a block to just above the letter's row.
  const ConsoleScreen after = console->lastScreen();
  const int row = after.cursorRow();
  const int moved = cut.rows() - (row - 1);
  EXPECT_GE(moved, 0);
  for (int r = 1; r < row; ++r) {
    EXPECT_EQ(after.Row(r), cut.Row(r + moved)) << "row " << r << "\n" << cut.Text();
  }
  EXPECT_EQ(after.Row(after.rows()), "") << "the window's last row is kept";
  console->Type(key::Enter);
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(dir.Read("NEW.ORV"), Stamped(Record(90), 'M'));
}

// The same cut at the name prompt, on row 16, which the buffer of 10 rows no longer holds: the
// answer goes on in the column after the prompt, on a blank row, not at the end of a menu row.
TEST_F(TypestikTest, ABufferCutBelowTheNamePromptTakesTheAnswerOnABlankRow) {
  dir.Write("CAT.ORV", Record(90) + "\r\n");
  Start();
  ASSERT_TRUE(WaitForPrompt(namePrompt)) << Shown();
  console->Resize(10, 0, 10);
  const ConsoleScreen cut = console->Screen();
  const std::string nameRow = std::string(namePrompt.size(), ' ') + "CAT";
  console->TypeText("CAT");
  ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen& s) {
    return s.rows() == 10 && s.Row(s.cursorRow()) == nameRow;
  })) << Shown() << "cut:\n" << cut.Text();
  for (int r = 1; r <= console->lastScreen().rows(); ++r) {
    EXPECT_EQ(Row(r).find("CAT"), Row(r) == nameRow ? namePrompt.size() : std::string::npos)
        << "row " << r << "\n" << Shown();
  }
  EXPECT_EQ(Row(10), "") << "the window's last row is kept";
  console->Type(key::Enter);
  ASSERT_TRUE(WaitForPrompt(letterPrompt)) << Shown();
  console->TypeText("M");
  console->Type(key::Enter);
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(dir.Read("NEW.ORV"), Stamped(Record(90), 'M'));
}

TEST_F(TypestikTest, AWindowGrownTo40RowsThenAFullRelabel) {
  const std::string source = VariedCatalog();
  dir.Write("CAT.ORV", source);
  Start();
  ASSERT_TRUE(WaitForPrompt(namePrompt)) << Shown();
  console->Resize(40, 0, 40);
  Answer("CAT", "R");
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(console->lastScreen().rows(), 40);
  EXPECT_SAME_BYTES(Relabelled(source, 'R'), dir.Read("NEW.ORV"));
}

TEST_F(TypestikTest, TheSourceIsNewOrvItself) {
  const std::string source = VariedCatalog();
  dir.Write("NEW.ORV", source);
  Start();
  Answer("new", "P");
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(Row(19), finished);
  EXPECT_SAME_BYTES(Relabelled(source, 'P'), dir.Read("NEW.ORV")) << "NEW.ORV differs";
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEW.ORV"}) << "files left beside it";
}

TEST_F(TypestikTest, ACatalogLargeEnoughForTheReaderAndWriterThreads) {
  // About 6 MB: many loads of the file layer, read ahead and written behind on threads.
  std::string source;
  for (int i = 0; i < 50000; ++i) {
    source += Record(60 + i % 70, static_cast<char>('A' + i % 26)) + (i % 5 == 0 ? "\r" : "\r\n");
  }
  dir.Write("BIG.ORV", source);
  Start();
  Answer("big", "M");
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_SAME_BYTES(Relabelled(source, 'M'), dir.Read("NEW.ORV")) << "NEW.ORV differs";
  EXPECT_EQ(console->BellCount(), 1);
}

TEST_F(TypestikTest, ALineTooLongToReadIsAReadFailureInTheMiddle) {
  const std::string good = Record(90) + "\r\n";
  dir.Write("LNG.ORV", good + good + std::string(longestRecord + 1, 'x') + "\r\n" + good);
  Start();
  Answer("LNG", "L");
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(Row(19), ReadFailure("LNG.ORV"));
  EXPECT_EQ(Row(20), finished);
  EXPECT_EQ(console->BellCount(), 1);
  EXPECT_EQ(dir.Read("NEW.ORV"), Stamped(Record(90), 'L') + Stamped(Record(90), 'L'));
}

// A disk that fills: the current folder, where NEW.ORV is written, is a small tmpfs of its own, so
// that writes fail as on a full Windows disk (ERROR_DISK_FULL). A file-size limit would not do:
// wine reports it as a general failure.
TEST_F(TypestikTest, ADiskThatFills) {
  const fs::path small = dir.path() / "small";
  fs::create_directory(small);
  constexpr int room = 16 * 1024;
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, ("size=" + std::to_string(room)).c_str()) != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN)";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  std::string source;
  for (int i = 0; i < 400; ++i) source += Record(95 + i % 10, static_cast<char>('a' + i % 20)) + "\r\n";
  dir.Write("BIG.ORV", source);
  Start(small);
  Answer("..\\big", "D");
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  const int workingRow = RowOf(working);
  ASSERT_GT(workingRow, 17) << Shown();
  EXPECT_EQ(Row(workingRow + 1), writeFailure) << Shown();
  EXPECT_EQ(Row(workingRow + 2), finished);
  EXPECT_EQ(console->BellCount(), 1);
  std::ifstream in(small / "NEW.ORV", std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string written = content.str();
  const std::string complete = Relabelled(source, 'D');
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), complete.size());
  EXPECT_SAME_BYTES(complete.substr(0, written.size()), written) << "NEW.ORV is not a prefix";
}

TEST_F(TypestikTest, DriveLetterAndBackslashPaths) {
  const std::string source = Record(92) + "\r\n";
  dir.Write("Sky/Deep/CAT.ORV", source);
  // A drive letter with the whole path, upper-cased (matched without regard to case); a relative
  // path with both separators.
  const std::string absolute = WindowsPath(dir.path() / "sky" / "deep" / "cat");
  for (const std::string& name : {absolute, std::string("sky\\deep/cat"), std::string(".\\SKY\\DEEP\\CAT")}) {
    NewConsole();
    fs::remove(dir.path() / "NEW.ORV");
    Start();
    Answer(name, "O");
    ASSERT_TRUE(WaitForFinished()) << name << "\n" << Shown();
    ExpectCleanExit();
    const int workingRow = RowOf(working);
    ASSERT_GT(workingRow, 17) << Shown();
    EXPECT_EQ(Row(workingRow + 1), finished) << name << "\n" << Shown();
    EXPECT_EQ(dir.Read("NEW.ORV"), Stamped(Record(92), 'O')) << name;
  }
}

// A name Windows reserves for a device opens that device: NUL (with any extension, so NUL.ORV too)
// reads as an empty catalog.
TEST_F(TypestikTest, TheReservedNameNulIsAnEmptyCatalog) {
  dir.Write("NEW.ORV", "old\r\n");
  Start();
  Answer("nul", "Q");
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(Row(18), working);
  EXPECT_EQ(Row(19), finished);
  EXPECT_EQ(dir.Read("NEW.ORV"), "");
  EXPECT_FALSE(dir.Exists("nul.ORV"));
}

TEST_F(TypestikTest, StartsBelowWhatIsInTheWindowScrollsAndKeepsTheLastRow) {
  dir.Write("CAT.ORV", "A\r\n");
  console->Put(25, 1, "status line");
  console->Put(10, 1, "C:\\> typestik");
  console->PlaceCursor(10, 14);
  Start();
  Answer("CAT", "F");
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(Row(25), "status line");
  EXPECT_EQ(Row(23), finished);
  EXPECT_EQ(Row(22), working);
  // Scrolled up from row 10, not cleared; the banner's four blanks follow on the same row.
  EXPECT_EQ(Row(5), "C:\\> typestik");
  EXPECT_EQ(Row(6), startLines[1]);
  EXPECT_EQ(console->lastScreen().cursorRow(), 24);
}

TEST_F(TypestikTest, RedirectedStandardHandlesChangeNothing) {
  dir.Write("CAT.ORV", "A\r\n");
  dir.Write("in.txt", "NOT AN ANSWER\r\n");
  modesBefore = console->Modes();
  console->Start(dir.path(), "\"" + WindowsPath(Setting("TYPESTIK_EXE")) + "\"",
                 dir.path() / "in.txt", dir.path() / "out.txt");
  Answer("CAT", "F");
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(dir.Read("out.txt"), "");
  EXPECT_EQ(Row(16), namePrompt + "CAT");
  EXPECT_EQ(dir.Read("NEW.ORV"), "A\r\n");
}

// Every way out of a same-file pass: NEW.ORV given as its own source has its temporary file
// beside it from the open on, at the letter prompt. A crash (an access violation on a thread of
// the program) and an abort remove that file and give the console back before the process ends.
TEST_F(TypestikTest, ACrashOrAnAbortDuringASameFilePassRemovesTheTemporaryFile) {
  for (const std::string fault : {"crash", "abort"}) {
    SCOPED_TRACE(fault);
    NewConsole();
    dir.Write("NEW.ORV", "A\r\n");
    Start();
    ASSERT_NO_FATAL_FAILURE(AnswerName("NEW"));
    ASSERT_TRUE(WaitForPrompt(letterPrompt)) << Shown();
    EXPECT_EQ(dir.Names().size(), 2u) << "no temporary file beside NEW.ORV";
    ASSERT_EQ(console->Fault(fault), "sent");
    const std::optional<int> status = console->WaitForExit(60s);
    ASSERT_TRUE(status.has_value()) << Shown();
    EXPECT_NE(*status, 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEW.ORV"}) << "the temporary file was left";
    EXPECT_EQ(dir.Read("NEW.ORV"), "A\r\n");
    EXPECT_EQ(console->Modes(), modesBefore) << "the console's modes were not given back";
  }
}

// A script's catalog name holds a letter beyond ASCII: taken from the wide-character command
// line, so the name is the one typed, as in the dialogue.
TEST_F(TypestikTest, AScriptTakesACatalogNameBeyondAscii) {
  dir.Write("ÉTOILE.ORV", Record(90) + "\r\n");
  StartWith("--catalog étoile --letter G");
  EXPECT_EQ(console->WaitForExit(60s), 0) << Shown();
  EXPECT_EQ(dir.Read("NEW.ORV"), Stamped(Record(90), 'G'));
}

// AUX, the first serial port, as the source catalog: here a pseudo-terminal that never sends a
// byte, put behind wine's COM1 for the test. The wait for its data ends at the stop key and at a
// Ctrl+C event, in the dialogue and in a script (status 130).
class SerialPortTest : public TypestikTest {
 protected:
  void SetUp() override {
    TypestikTest::SetUp();
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    com1_ = fs::path(Setting("TYPESTIK_WINEPREFIX")) / "dosdevices" / "com1";
    std::error_code none;
    before_ = fs::read_symlink(com1_, none);
    fs::remove(com1_, none);
    fs::create_symlink(ptsname(master_), com1_);
  }
  void TearDown() override {
    std::error_code none;
    fs::remove(com1_, none);
    if (!before_.empty()) fs::create_symlink(before_, com1_, none);
    if (master_ >= 0) close(master_);
  }
  int master_ = -1;
  fs::path com1_;
  fs::path before_;
};

// One case for all, since wine's COM1 is one for the whole prefix.
TEST_F(SerialPortTest, AWaitForAuxEndsAtTheStopKeyAndInAScriptWithStatus130) {
  Start();
  Answer("aux", "G");
  ASSERT_TRUE(console->WaitForText(working)) << Shown();
  console->Type(key::CtrlBreak);
  ExpectCleanExit();
  EXPECT_FALSE(console->Screen().Contains(finished)) << Shown();
  EXPECT_FALSE(console->Screen().Contains("UNABLE")) << Shown();
  EXPECT_EQ(dir.Read("NEW.ORV"), "");

  for (const bool event : {false, true}) {
    SCOPED_TRACE(event ? "a script, a Ctrl+C event" : "a script, the stop key");
    NewConsole();
    fs::remove(dir.path() / "NEW.ORV");
    StartWith("-c AUX -l G");
    // Started: NEW.ORV is made before the source is read.
    ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen&) { return dir.Exists("NEW.ORV"); }))
        << Shown();
    if (event) {
      console->TypeAtTerminal("C-c");
    } else {
      console->Type(key::CtrlBreak);
    }
    ExpectScriptStopped();
  }
}

// A named pipe as the source catalog, written by the driver: read as a file is (the same
// NEW.ORV, byte for byte), however its writer ends.
TEST_F(TypestikTest, APipeCatalogIsRelabelledAsAFileIs) {
  const std::string source = VariedCatalog();
  for (const bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect ? "the writer disconnects" : "the writer closes its end");
    NewConsole();
    console->MakePipe("CAT.ORV", source);
    console->EndPipe(disconnect);
    Start();
    Answer("\\\\.\\pipe\\cat", "G");
    ASSERT_TRUE(WaitForFinished()) << Shown();
    ExpectCleanExit();
    // The answer wraps onto row 17.
    EXPECT_EQ(Row(19), working);
    EXPECT_EQ(Row(20), finished);
    EXPECT_SAME_BYTES(Relabelled(source, 'G'), dir.Read("NEW.ORV")) << "NEW.ORV differs";
  }
}

// A pipe whose writer stalls: the records stamped so far are in NEW.ORV meanwhile, and the wait
// ends at the stop key (the dialogue, without "Finished") or at a Ctrl+C event (a script, 130).
TEST_F(TypestikTest, AStalledPipeHasItsRecordsWrittenAndEndsAtAStop) {
  const std::string first = Record(90) + "\r\n" + Record(95) + "\r\n";
  const std::string stamped = Stamped(Record(90), 'S') + Stamped(Record(95), 'S');
  for (const bool script : {false, true}) {
    SCOPED_TRACE(script ? "a script, a Ctrl+C event" : "the dialogue, the stop key");
    NewConsole();
    fs::remove(dir.path() / "NEW.ORV");
    console->MakePipe("SLOW.ORV", first);
    modesBefore = console->Modes();
    if (script) {
      StartWith("--catalog \\\\.\\pipe\\slow --letter S");
    } else {
      Start();
      Answer("\\\\.\\pipe\\slow", "S");
    }
    ASSERT_TRUE(console->WaitForScreen([&](const ConsoleScreen&) {
      return dir.Read("NEW.ORV") == stamped;
    })) << "NEW.ORV holds \"" << dir.Read("NEW.ORV") << "\" while the pipe stalls\n" << Shown();
    if (script) {
      console->TypeAtTerminal("C-c");
      ExpectScriptStopped();
    } else {
      console->Type(key::CtrlBreak);
      ExpectCleanExit();
      EXPECT_FALSE(console->Screen().Contains(finished)) << Shown();
    }
    EXPECT_EQ(dir.Read("NEW.ORV"), stamped);
  }
}

// The cases of permissions, which wine does not enforce for root (it writes a read-only file):
// scripts/test-windows.sh runs them as an ordinary user too.
class PermissionTest : public TypestikTest {
 protected:
  void SetUp() override {
    if (geteuid() == 0) GTEST_SKIP() << "wine lets root write a read-only file; run as a user";
    TypestikTest::SetUp();
  }
  void TearDown() override {
    std::error_code none;
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add, none);
    for (const auto& entry : fs::directory_iterator(dir.path(), none)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, none);
    }
  }
};

// A read-only NEW.ORV (no write bit, as Windows' read-only attribute is under wine) cannot be
// written: nor as the catalog beside another source, nor as its own source. It keeps every byte,
// and nothing is made beside it.
TEST_F(PermissionTest, AReadOnlyNewCatalogIsNotWritten) {
  for (const std::string source : {"cat", "new"}) {
    SCOPED_TRACE(source);
    NewConsole();
    const std::string old = std::string(300, 'o') + "\r\n" + Record(90) + "\r\n";
    std::error_code none;
    fs::permissions(dir.path() / "NEW.ORV", fs::perms::owner_all, fs::perm_options::add, none);
    dir.Write("CAT.ORV", Record(90) + "\r\n");
    dir.Write("NEW.ORV", old);
    fs::permissions(dir.path() / "NEW.ORV", fs::perms::owner_read | fs::perms::group_read |
                                                fs::perms::others_read);
    Start();
    ASSERT_NO_FATAL_FAILURE(AnswerName(source));
    ASSERT_TRUE(WaitForFinished()) << Shown();
    ExpectCleanExit();
    EXPECT_EQ(Row(17), writeFailure) << Shown();
    EXPECT_EQ(Row(18), finished);
    EXPECT_FALSE(console->lastScreen().Contains(letterPrompt));
    EXPECT_EQ(dir.Read("NEW.ORV"), old);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"CAT.ORV", "NEW.ORV"}));
  }
}

// A source that may not be read cannot be opened; a folder that may not be written takes no
// NEW.ORV; in a script, each has its status.
TEST_F(PermissionTest, AnUnreadableSourceAndAFolderThatTakesNoNewCatalog) {
  dir.Write("CAT.ORV", Record(90) + "\r\n");
  fs::permissions(dir.path() / "CAT.ORV", fs::perms::none);
  Start();
  ASSERT_NO_FATAL_FAILURE(AnswerName("CAT"));
  ASSERT_TRUE(WaitForFinished()) << Shown();
  ExpectCleanExit();
  EXPECT_EQ(Row(17), OpenFailure("CAT.ORV")) << Shown();
  EXPECT_FALSE(dir.Exists("NEW.ORV"));

  fs::permissions(dir.path() / "CAT.ORV", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  NewConsole();
  StartWith("-c CAT -l G");
  EXPECT_EQ(console->WaitForExit(60s), 4) << Shown();
  EXPECT_TRUE(console->WaitForText("typestik: " + writeFailure)) << Shown();
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"CAT.ORV"});
}

// Runs typestik.exe in `dir` with no terminal: standard input from /dev/null, standard output and
// error into out.txt and err.txt there. Gives the exit status.
int RunWithoutTerminal(const ScratchDirectory& dir, const std::string& arguments = {}) {
  const std::string command = "cd '" + dir.path().string() + "' && '" + Setting("TYPESTIK_WINE_RUN") +
                              "' '" + Setting("TYPESTIK_WINEPREFIX") + "' '" + Setting("TYPESTIK_EXE") +
                              "' " + arguments + " </dev/null >out.txt 2>err.txt";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// With no console to run on (no standard handle is a terminal, so wine gives none): the message
// on standard error and exit status 1.
TEST(TypestikWithoutConsole, SaysSoAndExitsWithStatus1) {
  ScratchDirectory dir;
  EXPECT_EQ(RunWithoutTerminal(dir), 1);
  EXPECT_EQ(dir.Read("err.txt"), "typestik: no console to run on\r\n");
  EXPECT_EQ(dir.Read("out.txt"), "");
}

// The help needs no console; it names the console's stop key, Ctrl+Break, in its sentence.
TEST(TypestikWithoutConsole, TheHelpNamesCtrlBreakAsTheStopKey) {
  ScratchDirectory dir;
  EXPECT_EQ(RunWithoutTerminal(dir, "--help"), 0);
  const std::string help = dir.Read("out.txt");
  EXPECT_TRUE(help.starts_with("Usage: typestik [OPTION]...\r\n")) << help;
  EXPECT_CONTAINS(help, "in the current folder. Ctrl+Break stops it.\r\n\r\n");
  EXPECT_LACKS(help, "Ctrl+\\");
  // The console's words throughout: its stops for status 130, no terminal and no signals.
  EXPECT_CONTAINS(help, "stopped by Ctrl+C or Ctrl+Break, or its window closed\r\n");
  EXPECT_CONTAINS(help, "no console to run on");
  EXPECT_LACKS(help, "terminal");
  EXPECT_LACKS(help, "SIG");
  std::size_t lineStart = 0;
  for (std::size_t end; (end = help.find("\r\n", lineStart)) != std::string::npos;
       lineStart = end + 2) {
    EXPECT_LE(end - lineStart, 80u) << help.substr(lineStart, end - lineStart);
  }
  EXPECT_EQ(dir.Read("err.txt"), "");
}

}  // namespace
}  // namespace typestik::wine
