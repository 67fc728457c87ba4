// The whole program when memory runs out at any moment of a run: the first N allocations of the
// process succeed and every later one fails, for each N from none to more than a whole run makes.
// Whatever N, typestik ends in one of its own ways (the dialogue's end or its error report, error
// 7; or the line on standard error when there is not even the memory to start), never by a signal,
// and gives the terminal back.
#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "support/posix/pty_session.h"
#include "support/same_bytes.h"
#include "support/posix/terminal_settings.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

// `records` records of 80 to 119 bytes.
std::string Catalog(int records) {
  std::string catalog;
  for (int i = 0; i < records; ++i) {
    std::string record = std::to_string(i);
    record.resize(static_cast<std::size_t>(80 + i % 40), static_cast<char>('a' + i % 26));
    catalog += record + "\r\n";
  }
  return catalog;
}

// Some thousand records: the fast layer's loads and gathered writes are made, on the program's
// thread alone, as on every small catalog.
constexpr int smallCatalogRecords = 3000;
// Some 20 MB: the reader and writer threads start too, where the processors allow them.
constexpr int largeCatalogRecords = 200 * 1000;

// The allocations granted before memory runs out, and the records of the catalog.
class MemoryRunsOutTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(MemoryRunsOutTest, EndsInOneOfItsOwnWaysAndGivesTheTerminalBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer makes the allocations itself";
#endif
  const auto [granted, records] = GetParam();
  ScratchDirectory dir;
  dir.Write("CAT.ORV", Catalog(records));
  PtyOptions options;
  options.workingDirectory = dir.path();
  options.environment["LD_PRELOAD"] = TYPESTIK_FAILING_ALLOCATION;
  options.environment["TYPESTIK_ALLOCATIONS_GRANTED"] = std::to_string(granted);
  PtySession s({TypestikBinary()}, options);
  if (s.WaitForText(namePrompt)) {
    s.Type("CAT" + keys::Enter);
    if (s.WaitForText(letterPrompt)) s.Type("G" + keys::Enter);
  }
  const int status = s.WaitForExit(30s);
  const std::string& output = s.Output();
  SCOPED_TRACE(::testing::Message() << granted << " allocations granted, " << records
                                    << " records, status " << status
                                    << ", screen:\n"
                                    << s.Screen());
  ASSERT_NE(status, -1) << "still running";
  EXPECT_LT(status, 128) << "ended by a signal";
  EXPECT_LACKS(output, "terminate called");
  EXPECT_TRUE(SameSettings(s.TerminalSettings(), s.SettingsBefore()))
      << "terminal settings not restored";
  const bool screenTaken = output.find("\x1b[6n") != std::string::npos;
  if (screenTaken) {
    EXPECT_CONTAINS(output, "\x1b[0m\x1b[r") << "scroll region not given back";
    EXPECT_TRUE(output.ends_with("\x1b[?25h")) << "cursor not shown at the end";
  }
  if (status == 1) {
    EXPECT_FALSE(screenTaken);
    EXPECT_TRUE(s.ScreenContains("typestik: not enough memory to start"));
    return;
  }
  EXPECT_EQ(status, 0);
  bool reported = false;
  for (int row = 1; row <= 25; ++row) reported = reported || s.Row(row).starts_with("Error 7");
  EXPECT_TRUE(s.ScreenContains("Finished") || reported);
}

// A run makes about a hundred allocations; the last cases let it finish.
INSTANTIATE_TEST_SUITE_P(Granted, MemoryRunsOutTest,
                         ::testing::Combine(::testing::Range(0, 160),
                                            ::testing::Values(smallCatalogRecords,
                                                              largeCatalogRecords)));

}  // namespace
}  // namespace typestik::testing
