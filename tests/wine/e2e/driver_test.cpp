// The console driver and its harness on their own, with a trivial console program
// (tests/wine/key_echo_windows.cpp) instead of typestik: key records arrive exactly as typed,
// cells and glyphs are read back, the exit status is seen. When these fail, the end-to-end cases
// of typestik cannot be judged.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/same_bytes.h"
#include "wine/e2e/wine_console.h"

namespace typestik::wine {
namespace {

TEST(ConsoleDriver, TypesKeyRecordsAndReadsCellsAndTheExitStatus) {
  WineConsole console;
  const ConsoleScreen before = console.Screen();
  ASSERT_EQ(before.rows(), 25) << before.Text();
  ASSERT_EQ(before.columns(), 80) << before.Text();
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  console.Start(folder, "\"" + WindowsPath(Setting("TYPESTIK_KEY_ECHO")) + "\"");
  ASSERT_TRUE(console.WaitForScreen([](const ConsoleScreen& s) { return s.cursorRow() == 2; }))
      << console.lastScreen().Text();
  EXPECT_EQ(console.lastScreen().Row(1), "echo ☺◙⌂é");
  console.Type({KeyFor(U'a'), KeyFor(U'A'), KeyFor(U'é'), key::Left, key::CtrlBreak, key::CtrlC,
                key::EnterWithoutCharacter, key::Escape});
  // The last row written, and the cursor moved below it.
  ASSERT_TRUE(console.WaitForScreen([](const ConsoleScreen& s) {
    return s.Row(9) == "1b 01 001b 0000" && s.cursorRow() == 10;
  })) << console.lastScreen().Text();
  const ConsoleScreen& s = console.lastScreen();
  EXPECT_EQ(s.Row(2), "41 1e 0061 0000");
  EXPECT_EQ(s.Row(3), "41 1e 0041 0010");
  EXPECT_EQ(s.Row(4), "e7 00 00e9 0000");
  EXPECT_EQ(s.Row(5), "25 4b 0000 0100");
  EXPECT_EQ(s.Row(6), "03 46 0003 0108");
  EXPECT_EQ(s.Row(7), "43 2e 0003 0008");
  EXPECT_EQ(s.Row(8), "0d 1c 0000 0000");
  EXPECT_EQ(console.WaitForExit(), 7);
  EXPECT_EQ(console.PendingInput(), 1);  // the key-up record of Esc, which it did not read
  // tmux shows what the console holds.
  EXPECT_CONTAINS(console.CapturePane(), "echo ☺◙⌂é");
}

TEST(ConsoleDriver, PutsTextAndTheCursorBeforeTheProgramStarts) {
  WineConsole console;
  console.Put(25, 1, "status line");
  console.Put(3, 5, "ab☺");
  console.PlaceCursor(10, 3);
  const ConsoleScreen s = console.Screen();
  EXPECT_EQ(s.Row(25), "status line");
  EXPECT_EQ(s.Row(3), "    ab☺");
  EXPECT_EQ(s.cursorColumn(), 3);
}

}  // namespace
}  // namespace typestik::wine
