// Unit cases of the Windows build that need a console of their own (CTest runs them without one,
// and they skip there): run here in the driver's console, where they write key records into the
// console's input as a user's keys arrive.
#include <gtest/gtest.h>

#include <filesystem>

#include "wine/e2e/wine_console.h"

namespace typestik::wine {
namespace {

using namespace std::chrono_literals;

// The host's watch of the console's input for the stop key, in its stoppable waits and at a
// check point (tests/core/windows/stops_test.cpp).
TEST(InConsole, TheStopKeyWatchOfTheHostsWaits) {
  WineConsole console;
  console.Start(std::filesystem::temp_directory_path(),
                "\"" + WindowsPath(Setting("TYPESTIK_CORE_TESTS")) +
                    "\" --gtest_brief=1 --gtest_color=no --gtest_filter=ConsoleStopKeyTest.*");
  EXPECT_EQ(console.WaitForExit(120s), 0) << console.lastScreen().Text();
  const ConsoleScreen s = console.Screen();
  EXPECT_TRUE(s.Contains("[  PASSED  ] 3 tests.")) << s.Text();
  EXPECT_FALSE(s.Contains("SKIPPED")) << s.Text();
}

}  // namespace
}  // namespace typestik::wine
