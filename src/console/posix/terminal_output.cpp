// The terminal device's output: cells, scrolling, the cursor, and the restore.
//
// Everything the terminal device sends to the terminal (the bell from terminal_tones.cpp, the
// position request from terminal_keys.cpp):
//
//   ESC [ 6 n               asks for the cursor position (at start, after a resize, after a
//                           resume); the answer is ESC [ row ; column R
//   ESC [ t ; b r           makes rows t to b (the text window, all but the last row) the
//                           scroll region; at start, after a resume, after a resize. t is 1
//                           but on a terminal taller than 255 rows, whose bottom rows are used
//   ESC [ r                 gives the whole screen back as the scroll region (the end; and
//                           after a resize, before the window is set anew)
//   ESC [ row ; column H    places the cursor: before each row of cells, before a scroll, for
//                           the visible cursor
//   ESC M                   at the top of the whole screen, moves what is there down a row: a
//                           cursor above the rows used on a terminal taller than 255 rows is
//                           brought into them
//   LF                      after a resize that left the cursor on the last row, with the whole
//                           screen as the region: moves everything up a row
//   ESC [ 0 m               normal rendition: attribute 7, the only one this system writes;
//                           also at the end
//   ESC [ 0 ; 1 ; 5 ; 3f ; 4b m
//                           another PC attribute (intensity, blink, foreground, background)
//   LF                      sent with the cursor on the window's last row: scrolls the window
//                           up one row, leaving the last row of the screen alone
//   ESC [ 2 K               blanks the row: the scroll of a window of one row (a terminal of
//                           two rows), which cannot be a scroll region
//   ESC [ ? 25 l            hides the cursor (while cells are written)
//   ESC [ ? 25 h            shows the cursor (after, and at the end)
//   BEL                     the warning tone, when a tone begins
//   ESC [ 10 ; 800 ]        Linux console only: bell pitch 800 Hz and length 247 ms while
//   ESC [ 11 ; 247 ]        the program runs;
//   ESC [ 10 ]  ESC [ 11 ]  back to the console's defaults at the end
//   CAN                     first byte of the restore after a crash: cancels a sequence that the
//                           crash may have cut in half
//   CR LF                   at the end of the restore at the end (and after a crash), when the
//                           cursor is not at column 1: the shell's prompt starts on a row of
//                           its own
//   UTF-8 glyphs            every byte of a text as its code page 437 glyph; with a locale that
//                           is not UTF-8, bytes 32 to 126 as they are and "?" for the rest
//
// No byte of a text is ever sent as a control.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/display_size.h"
#include "console/posix/terminal_device.h"
#include "console/posix/terminal_internals.h"
#include "core/code_page_437.h"
#include "core/fixed_text.h"
#include "core/posix/stops.h"

namespace typestik {

using namespace terminal;

namespace {

// PC colours are blue-green-red; ANSI ones red-green-blue.
constexpr int ansiColourOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

void TerminalDevice::AppendScreenSetUp(std::string& out, std::uint8_t row, std::uint8_t column) const {
  // A window of one row (a terminal of two rows) cannot be a scroll region.
  if (rows_ > 2) {
    out += "\x1b[";
    AppendNumber(out, TerminalRow(1));
    out += ";";
    AppendNumber(out, TerminalRow(static_cast<std::uint8_t>(rows_ - 1)));
    out += "r";
  }
  if (environment_.linuxConsole) out += "\x1b[10;800]\x1b[11;247]";
  out += "\x1b[";
  AppendNumber(out, TerminalRow(row));
  out += ";";
  AppendNumber(out, column);
  out += "H";
}

// The cursor above the rows of a screen at the bottom of a terminal taller than 255 rows: what
// stands above it moves down with it into them, a reverse index at the top at a time, so that
// the dialogue goes on right below it. The rows pushed off the bottom are the blank ones below
// the cursor.
void TerminalDevice::AppendShiftIntoWindow(std::string& out, int& row) const {
  const int offset = rowOffset_.load();
  if (row > offset) return;
  out += "\x1b[1;1H";
  for (; row <= offset; ++row) out += "\x1bM";
}

void TerminalDevice::TakeOverScreen() {
  AppendScreenSetUp(output_, foundRow_, foundColumn_);
  FlushDisplay();
  screenTaken_.store(true);
}

// Terminals move the cursor, and what stands above it, in ways of their own when their window
// changes size, and reset the scroll region; so the cursor is asked for again, and the window set
// up for the new height. The columns stay as they were chosen at start.
//
// A resume in the foreground is taken the same way: while the terminal was given back, the shell
// wrote its lines, and the dialogue goes on below them, where the cursor now is.
bool TerminalDevice::TakeDisplayChange(DisplayInfo& display) {
  if (givenBack_ || gone_ || suspended_.load()) return false;
  // An operation gathered before the resume goes where it was meant to, the screen set up for it.
  if (!output_.empty()) FlushDisplay();
  const bool resumed = resumePending.exchange(false);
  if (!resizePending.exchange(false) && !resumed) return false;
  const int leftRow = static_cast<int>(TerminalRow(cursorRow_.load()));
  const int leftColumn = cursorColumn_.load();
  int height = 0;
  int width = 0;
  int row = 0;
  int column = 0;
  bool answered = false;
  // The terminal answers for the size it has when the request reaches it: a resize that comes
  // while the answer is on its way may have moved the cursor since, so the size is read and the
  // cursor asked for again, nothing drawn in between. A storm of resizes is followed a few
  // times here, and then at the next screen operation.
  for (int round = 0; round < 4; ++round) {
    winsize size{};
    if (ioctl(outputFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
      size.ws_row = static_cast<unsigned short>(rows_ + rowOffset_.load());  // the height as it was
    }
    height = std::max<int>(size.ws_row, fewestRows);
    width = size.ws_col;
    answered = AskTerminalCursor(row, column, slowAnswerWait);
    // A terminal that let the whole wait pass is not asked again at once.
    if (!answered || !resizePending.load() || StopRequestPending() || gone_) break;
    if (round < 3) resizePending.store(false);
  }
  // Without the answer the cursor may stand anywhere: the dialogue goes on on a fresh line at the
  // bottom, below whatever the window now shows, its answer so far shown again there.
  if (!answered) {
    row = height;
    column = 1;
  }
  const bool movedAway = !answered || (resumed && (row != leftRow || column != leftColumn));
  if (resumed) currentAttribute_ = -1;  // the suspend gave the terminal its normal rendition
  row = std::clamp(row, 1, height);
  std::string setUp = "\x1b[r";  // the whole screen as the region, while the window is set anew
  if (row == height) {
    // On the last row, which the text never uses: the whole screen moves up a row. Not knowing
    // what the last row holds, a second row makes the fresh line blank.
    setUp += "\x1b[";
    AppendNumber(setUp, static_cast<unsigned>(height));
    setUp += answered ? ";1H\n" : ";1H\n\n";
    --row;
  }
  SetGeometry(height);
  AppendShiftIntoWindow(setUp, row);
  const auto consoleRow = static_cast<std::uint8_t>(std::clamp<int>(row - rowOffset_.load(), 1, rows_ - 1));
  const auto consoleColumn = static_cast<std::uint8_t>(std::clamp<int>(column, 1, columns_));
  cursorRow_.store(consoleRow);
  cursorColumn_.store(consoleColumn);
  AppendScreenSetUp(setUp, consoleRow, consoleColumn);
  setUp += cursorHidden_.load() ? "\x1b[?25l" : "\x1b[?25h";
  output_.insert(0, setUp);
  FlushDisplay();
  display = QueryDisplay();
  display.cursorMovedAway = movedAway;
  // On the terminal's last column the cursor may be waiting to wrap after a cell it shows; past
  // the columns used, the last of them holds text.
  display.cursorPastRowEnd = answered && (column > columns_ || (column == columns_ && width == columns_));
  return true;
}

// A resume may come at any point of an operation being gathered; the set-up goes before it. With
// nothing gathered, the resume waits for the console's next operation, which takes it as a
// display change.
void TerminalDevice::RetakeScreenIfResumed() {
  if (givenBack_ || output_.empty() || !resumePending.exchange(false)) return;
  std::string retake;
  AppendScreenSetUp(retake, cursorRow_.load(), cursorColumn_.load());
  retake += cursorHidden_.load() ? "\x1b[?25l" : "\x1b[?25h";
  output_.insert(0, retake);
  currentAttribute_ = -1;
}

void TerminalDevice::AppendCursorMove(std::uint8_t row, std::uint8_t column) {
  output_ += "\x1b[";
  AppendNumber(output_, TerminalRow(row));
  output_ += ';';
  AppendNumber(output_, column);
  output_ += 'H';
}

void TerminalDevice::AppendAttribute(std::uint8_t attribute) {
  if (attribute == currentAttribute_) return;
  currentAttribute_ = attribute;
  if (attribute == 7) {
    output_ += "\x1b[0m";
    return;
  }
  output_ += "\x1b[0";
  if ((attribute & 0x08) != 0) output_ += ";1";
  if ((attribute & 0x80) != 0) output_ += ";5";
  output_ += ";3";
  AppendNumber(output_, static_cast<unsigned>(ansiColourOfPc[attribute & 7]));
  output_ += ";4";
  AppendNumber(output_, static_cast<unsigned>(ansiColourOfPc[(attribute >> 4) & 7]));
  output_ += 'm';
}

void TerminalDevice::WriteCells(std::uint8_t row, std::uint8_t column, const std::uint8_t* bytes,
                                std::size_t count, std::uint8_t attribute) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return;
  count = std::min<std::size_t>(count, columns_ - column + 1u);
  AppendCursorMove(row, column);
  AppendAttribute(attribute);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (environment_.utf8) {
      output_ += Cp437GlyphUtf8(b);
    } else {
      output_ += (b >= 32 && b <= 126) ? static_cast<char>(b) : '?';
    }
  }
}

void TerminalDevice::ScrollRowsUp(std::uint8_t attribute) {
  AppendAttribute(attribute);  // the new row's blanks take the rendition's background
  AppendCursorMove(static_cast<std::uint8_t>(rows_ - 1), 1);
  // A window of one row cannot be a scroll region (its top must lie above its bottom); scrolling
  // it is blanking it.
  output_ += rows_ > 2 ? "\n" : "\x1b[2K";
}

void TerminalDevice::PlaceCursor(std::uint8_t row, std::uint8_t column) {
  AppendCursorMove(row, column);
  cursorRow_.store(row);
  cursorColumn_.store(column);
}

void TerminalDevice::SetCursorShape(std::uint16_t shape) {
  const bool hidden = (shape & cursorHiddenFlag) != 0;
  output_ += hidden ? "\x1b[?25l" : "\x1b[?25h";
  cursorHidden_.store(hidden);
}

// The console never changes the mode, and a terminal has only the one.
void TerminalDevice::RestoreDisplayMode(std::uint8_t) {}

// While the terminal is given back by a suspend (continued in the background, say), what the
// console writes waits until the terminal is taken over again.
void TerminalDevice::FlushDisplay() {
  if (suspended_.load()) return;
  RetakeScreenIfResumed();
  WriteNow(output_);
  output_.clear();
  if (output_.capacity() > (1u << 20)) output_.shrink_to_fit();
}

// One write call for the whole operation unless the terminal takes less at a time. A terminal
// that is gone, or that stays full after a stop request or a hangup, gets nothing more; one that
// is another job's (given back by a suspend) gets nothing meanwhile.
void TerminalDevice::WriteNow(std::string_view bytes) {
  if (suspended_.load()) return;
  while (!gone_ && !bytes.empty()) {
    const ssize_t n = write(outputFd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const bool ending = HangupArrived() || (watchedFlag_ != nullptr && watchedFlag_->load());
      pollfd out{outputFd_, POLLOUT, 0};
      const int ready = poll(&out, 1, ending ? writeWaitAfterStopMs : -1);
      if (ready == 0 || (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)) Lose();
      continue;
    }
    Lose();
  }
}

void TerminalDevice::Lose() {
  gone_ = true;
  output_.clear();
  waitingBells_.clear();
  RaiseStopRequest();
}

std::size_t TerminalDevice::FormatRestore(char* buffer, GivingBack way) const noexcept {
  FixedText text{buffer};
  if (way == GivingBack::Crash) text.Put("\x18");
  // Before the screen is set up the cursor is still where the shell left it, and no region is
  // set: resetting the region would move the cursor home.
  if (!screenTaken_.load()) {
    text.Put("\x1b[0m\x1b[?25h");
    return text.length;
  }
  text.Put("\x1b[0m\x1b[r");
  if (environment_.linuxConsole) text.Put("\x1b[10]\x1b[11]");
  text.Put("\x1b[");
  text.Number(TerminalRow(cursorRow_.load()));
  text.Put(";");
  const std::uint8_t column = cursorColumn_.load();
  text.Number(column);
  text.Put("H");
  // With the whole screen as the region again, the line feed on the last row scrolls it.
  if (way != GivingBack::Suspend && column != 1) text.Put("\r\n");
  text.Put("\x1b[?25h");
  return text.length;
}

void TerminalDevice::WriteRawFromSignal(const char* bytes, std::size_t length) const noexcept {
  int patience = 10;
  while (length > 0 && patience > 0) {
    const ssize_t n = write(outputFd_, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{outputFd_, POLLOUT, 0};
      poll(&out, 1, 100);
      --patience;
    } else {
      return;
    }
  }
}

}  // namespace typestik
