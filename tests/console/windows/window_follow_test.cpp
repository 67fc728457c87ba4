// Where the text goes on when a Windows console window changes its height: the window moves over
// the buffer, or its rows move up, so that the cursor ends above the window's last row.
#include "console/windows/window_follow.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace typestik {
namespace {

struct FollowCase {
  const char* what;
  int top, height, bufferRows, cursorRow;
  int windowMovesBy, rowsMoveUp, endTop, endCursorRow;
};

class WindowFollowTest : public ::testing::TestWithParam<FollowCase> {};

TEST_P(WindowFollowTest, TheCursorEndsAboveTheWindowsLastRow) {
  const FollowCase& c = GetParam();
  const WindowFollow follow =
      FollowWindow(c.top, c.height, c.bufferRows, std::min(c.height, 255) - 1, c.cursorRow);
  EXPECT_EQ(follow.windowMovesBy, c.windowMovesBy) << c.what;
  EXPECT_EQ(follow.rowsMoveUp, c.rowsMoveUp) << c.what;
  EXPECT_EQ(follow.windowTop, c.endTop) << c.what;
  EXPECT_EQ(follow.cursorRow, c.endCursorRow) << c.what;
  EXPECT_GE(follow.cursorRow, follow.windowTop) << c.what;
  EXPECT_LT(follow.cursorRow, follow.windowTop + c.height - 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Resizes, WindowFollowTest,
    ::testing::Values(
        FollowCase{"taller: the cursor stays", 0, 40, 40, 15, 0, 0, 0, 15},
        FollowCase{"shorter, still above the last row", 0, 20, 25, 18, 0, 0, 0, 18},
        FollowCase{"shorter, onto the last row, buffer below", 0, 15, 25, 14, 1, 0, 1, 14},
        FollowCase{"shorter, below the window, buffer below", 0, 15, 25, 21, 8, 0, 8, 21},
        FollowCase{"shorter, below, too little buffer below", 0, 15, 18, 17, 3, 1, 3, 16},
        FollowCase{"buffer as tall as the window: rows move up", 0, 15, 15, 14, 0, 1, 0, 13},
        FollowCase{"a window of two rows", 5, 2, 7, 6, 0, 1, 5, 5},
        FollowCase{"scrolled back below the cursor: the window comes up", 30, 20, 300, 12, -18,
                   0, 12, 12},
        FollowCase{"over 255 rows: the text rows are the first 254", 0, 300, 300, 280, 0, 27, 0,
                   253}));

}  // namespace
}  // namespace typestik
