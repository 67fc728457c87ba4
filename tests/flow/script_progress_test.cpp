// The line of progress that a script-mode run shows on standard error, from its figures.
#include "flow/script_progress.h"

#include <gtest/gtest.h>

namespace typestik {
namespace {

using std::chrono::seconds;

TEST(ProgressLineTest, SaysTheBytesTheRateAndWithASizeWhatIsDoneAndTheTimeLeft) {
  const struct {
    ProgressFigures figures;
    const char* line;
  } cases[] = {
      {{0, -1, seconds(0), false}, "0 bytes (0 B) read, 0 s"},
      {{999, -1, seconds(1), false}, "999 bytes (999 B) read, 1 s, 999 B/s"},
      {{123456789, -1, seconds(2), false}, "123456789 bytes (123 MB) read, 2 s, 61.7 MB/s"},
      // A size: the share done and the time left at the rate so far.
      {{250000000, 1000000000, seconds(5), false},
       "250000000 bytes (250 MB), 25% of 1.00 GB read, 5 s, 50.0 MB/s, 15 s left"},
      {{1000000000, 1000000000000, seconds(100), false},
       "1000000000 bytes (1.00 GB), 0% of 1.00 TB read, 1:40, 10.0 MB/s, 27:45:00 left"},
      // Nothing read yet: no rate to tell the time left by.
      {{0, 5000, seconds(3), false}, "0 bytes (0 B), 0% of 5.00 kB read, 3 s, 0 B/s"},
      // The last line of a run: the whole, and no time left.
      {{1000000000, 1000000000, seconds(20), true},
       "1000000000 bytes (1.00 GB), 100% of 1.00 GB read, 20 s, 50.0 MB/s"},
      {{0, 0, seconds(0), true}, "0 bytes (0 B), 100% of 0 B read, 0 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressLine(c.figures), c.line);
}

}  // namespace
}  // namespace typestik
