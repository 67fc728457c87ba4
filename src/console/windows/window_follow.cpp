#include "console/windows/window_follow.h"

#include <algorithm>

namespace typestik {

WindowFollow FollowWindow(int top, int height, int bufferRows, int textRows, int cursorRow) {
  WindowFollow follow{0, 0, top, cursorRow};
  const int lastTextRow = top + textRows - 1;
  if (cursorRow > lastTextRow) {
    const int shift = cursorRow - lastTextRow;
    follow.windowMovesBy = std::clamp(bufferRows - (top + height), 0, shift);
    follow.rowsMoveUp = shift - follow.windowMovesBy;
    follow.windowTop = top + follow.windowMovesBy;
    follow.cursorRow = cursorRow - follow.rowsMoveUp;
  } else if (cursorRow < top) {
    follow.windowMovesBy = cursorRow - top;
    follow.windowTop = cursorRow;
  }
  return follow;
}

}  // namespace typestik
