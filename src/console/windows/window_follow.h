// Where the text goes on in a Windows console window that changed its height, kept free of the
// Windows headers so that it can be tested anywhere. Rows are the buffer's, counted from 0.
#pragma once

namespace typestik {

struct WindowFollow {
  int windowMovesBy = 0;  // rows the window moves over the buffer: down when positive
  int rowsMoveUp = 0;     // then the window's rows move up this many, the top ones going
  int windowTop = 0;      // the window's top row after both
  int cursorRow = 0;      // the cursor's row after both: above the window's last row
};

// The window shows `height` rows from `top` of a buffer of `bufferRows` rows, of which the first
// `textRows` hold the text (all but the last, at most 254), and the console has the cursor on
// `cursorRow`. A cursor on the last row of the window or below it brings the text up into the
// window: the window moves down over the buffer as far as the buffer has rows below it, and for
// the rest the rows move up. A cursor above the window brings the window up to it.
WindowFollow FollowWindow(int top, int height, int bufferRows, int textRows, int cursorRow);

}  // namespace typestik
