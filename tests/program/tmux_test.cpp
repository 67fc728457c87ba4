// The whole program in a tmux pane, as users run it in a multiplexer: the window resized at the
// prompts and during the pass, and an Esc that tmux passes on joined to the next key. Each test
// has a tmux server of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/posix/pty_session.h"
#include "support/posix/slow_link.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;
using expected::TrimmedRight;

// Single quotes for the shell that runs a tmux command.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// One pane of `rows` rows running typestik in `directory`. The shell around it writes typestik's
// exit status to a file, then sets the pane's title to "ended" (tmux takes that after all that
// typestik wrote, so its last screen is drawn by then), and keeps the pane a moment longer, so
// that its last screen can be read: under a heavy load tmux was seen to leave a pane's shell
// unreaped and never report its status.
class TmuxPane {
 public:
  // `through`: the words of a command that runs typestik, such as a slow link, before its path.
  TmuxPane(const std::string& directory, int rows, const std::vector<std::string>& through = {})
      : statusFile_(directory + "/exit-status") {
    static int count = 0;
    server_ = "typestik-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    // Rows of earlier output fill the pane first: the program starts on its last row.
    std::string command;
    for (const std::string& word : through) command += Quoted(word) + " ";
    const std::string program = "cd " + Quoted(directory) + " && seq " + std::to_string(rows) + " && " +
                                command + Quoted(TypestikBinary()) + "; echo $? > exit-status.new; " +
                                "mv exit-status.new exit-status; printf '\\033]2;ended\\033\\\\'; sleep 30";
    Tmux("set -g remain-on-exit on \\; set -g remain-on-exit-format '' \\; new-session -d -s S -x 80 -y " +
         std::to_string(rows) + " " + Quoted("sh -c " + Quoted(program)));
  }
  ~TmuxPane() { Tmux("kill-server"); }

  std::string Tmux(const std::string& arguments) const {
    return Run("tmux -L " + server_ + " -f /dev/null " + arguments + " 2>&1");
  }
  void Keys(const std::string& arguments) const { Tmux("send-keys -t S " + arguments); }
  void Literal(const std::string& text) const { Keys("-l " + Quoted(text)); }
  void Resize(int rows, int columns = 80) const {
    Tmux("resize-window -t S -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }

  std::vector<std::string> Screen() const {
    std::vector<std::string> rows;
    std::istringstream in(Tmux("capture-pane -p -t S"));
    std::string row;
    while (std::getline(in, row)) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
    }
    return rows;
  }
  std::string ScreenText() const {
    std::string all;
    for (const std::string& row : Screen()) all += row + "\n";
    return all;
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ScreenText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Until the letter is asked again right below a refusal, the cursor after its prompt.
  bool WaitForRefusal(std::chrono::milliseconds timeout = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> screen = Screen();
      const int row = CursorRow();
      if (row >= 2 && row <= static_cast<int>(screen.size()) &&
          screen[row - 1] == TrimmedRight(letterPrompt) && screen[row - 2] == "MUST BE A SINGLE LETTER!") {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The cursor's row counted from 1, whether the pane is dead, and its exit status.
  int CursorRow() const { return std::stoi(Tmux("display -p -t S '#{cursor_y}'")) + 1; }
  // Waits until typestik has ended and its last screen is drawn; its exit status is then in
  // `status`. The pane stays.
  bool WaitForEnd(int& status, std::chrono::milliseconds timeout = 10s) const {
    return testing::WaitFor("typestik's end", [&] {
      return Tmux("display -p -t S '#{pane_title}'") == "ended\n" && static_cast<bool>(std::ifstream(statusFile_) >> status);
    }, timeout);
  }
  // typestik's process in the pane, 0 while there is none.
  int TypestikPid() const {
    const int pane = std::atoi(Tmux("display -p -t S '#{pane_pid}'").c_str());
    return pane > 0 ? DescendantRunning(pane, TypestikBinary()) : 0;
  }
  // Waits until typestik's terminal has `rows` and `columns` and typestik has taken the resize
  // signal that came with them.
  bool WaitForResizeTaken(int rows, int columns = 80) const {
    return testing::WaitFor("the resize to " + std::to_string(rows) + " rows taken by typestik", [&] {
      const int pid = TypestikPid();
      return pid > 0 && TerminalSizeOf(pid) == std::pair{rows, columns} && !SignalPending(pid, SIGWINCH);
    });
  }

 private:
  std::string server_;
  std::string statusFile_;
};

std::string Record(int number, char label = ' ') {
  std::string record = std::to_string(number);
  while (record.size() < 95) record += static_cast<char>('A' + record.size() % 26);
  return label == ' ' ? record : expected::StampedRecord(record, label);
}

struct TmuxResizeCase {
  const char* name;
  int fromRows;
  int toRows;
  int stage;  // 0 at the name prompt, 1 at the letter prompt, 2 during the pass
};

void PrintTo(const TmuxResizeCase& c, std::ostream* out) { *out << c.name; }

class TmuxResizeTest : public ::testing::TestWithParam<TmuxResizeCase> {};

// The pane starts full (the program begins on its last row), so every line of the dialogue
// scrolls the window. After the resize the lines go on one below the other, nothing is written
// over, and the pane's last row stays blank.
TEST_P(TmuxResizeTest, TheDialogueGoesOnReadablyAfterTheResize) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const TmuxResizeCase& c = GetParam();
  ScratchDirectory dir;
  const std::string fifo = dir.File("SLO.ORV");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  TmuxPane pane(dir.path(), c.fromRows);
  ASSERT_TRUE(pane.WaitFor("ENTER NAME")) << pane.ScreenText();
  if (c.stage == 0) {
    pane.Resize(c.toRows);
    ASSERT_TRUE(pane.WaitForResizeTaken(c.toRows)) << pane.ScreenText();
  }
  pane.Literal("slo");
  pane.Keys("Enter");
  const int writer = OpenFifoOnceRead(fifo);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(pane.WaitFor("WHAT LETTER")) << pane.ScreenText();
  if (c.stage == 1) {
    pane.Resize(c.toRows);
    ASSERT_TRUE(pane.WaitForResizeTaken(c.toRows)) << pane.ScreenText();
  }
  const int refusals = c.stage == 2 ? 0 : 6;
  for (int i = 0; i < refusals; ++i) {
    pane.Literal("MM");
    pane.Keys("Enter");
    ASSERT_TRUE(pane.WaitForRefusal()) << pane.ScreenText();
  }
  // Whatever the new height, the dialogue keeps off the pane's last row.
  if (c.stage < 2) {
    EXPECT_EQ(pane.Screen().back(), "") << pane.ScreenText();
    EXPECT_LT(pane.CursorRow(), c.toRows) << pane.ScreenText();
  }
  pane.Literal("G");
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("Working......")) << pane.ScreenText();
  const std::string record = Record(1) + "\r\n";
  ASSERT_EQ(write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  if (c.stage == 2) {
    pane.Resize(c.toRows);
    ASSERT_TRUE(pane.WaitForResizeTaken(c.toRows)) << pane.ScreenText();
  }
  close(writer);
  int status = -1;
  ASSERT_TRUE(pane.WaitForEnd(status)) << pane.ScreenText();
  EXPECT_EQ(status, 0);

  const std::vector<std::string> screen = pane.Screen();
  ASSERT_EQ(static_cast<int>(screen.size()), c.toRows) << pane.ScreenText();
  const std::vector<std::string> tail = expected::Dialogue("slo", refusals, "MM", "MUST BE A SINGLE LETTER!", "G");
  EXPECT_EQ(screen.back(), "") << pane.ScreenText();
  // "Finished" and the lines before it, each right below the one before, up to the cursor's row.
  const int finishedRow = pane.CursorRow() - 1;
  ASSERT_GE(finishedRow, static_cast<int>(tail.size())) << pane.ScreenText();
  const std::vector<std::string> shown(screen.begin() + (finishedRow - static_cast<int>(tail.size())),
                                       screen.begin() + finishedRow);
  EXPECT_EQ(shown, tail) << pane.ScreenText();
}

INSTANTIATE_TEST_SUITE_P(
    GrowAndShrink, TmuxResizeTest,
    ::testing::Values(TmuxResizeCase{"GrowAtTheNamePrompt", 25, 35, 0},
                      TmuxResizeCase{"ShrinkAtTheNamePrompt", 35, 25, 0},
                      TmuxResizeCase{"GrowAtTheLetterPrompt", 25, 35, 1},
                      TmuxResizeCase{"ShrinkAtTheLetterPrompt", 35, 25, 1},
                      TmuxResizeCase{"GrowDuringThePass", 25, 35, 2},
                      TmuxResizeCase{"ShrinkDuringThePass", 35, 25, 2}),
    [](const ::testing::TestParamInfo<TmuxResizeCase>& info) { return std::string(info.param.name); });

// tmux passes an Esc and a key typed right after it on as one sequence: the Esc still erases the
// answer and the key is kept.
TEST(Tmux, AnEscFollowedAtOnceByALetterErasesTheAnswerAndKeepsTheLetter) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScratchDirectory dir;
  dir.Write("SMALL.ORV", Record(1) + "\r\n");
  TmuxPane pane(dir.path(), 25);
  ASSERT_TRUE(pane.WaitFor("ENTER NAME")) << pane.ScreenText();
  pane.Keys("-l xyz \\; send-keys -t S Escape \\; send-keys -t S -l small \\; send-keys -t S Enter");
  ASSERT_TRUE(pane.WaitFor("WHAT LETTER")) << pane.ScreenText();
  pane.Literal("S");
  pane.Keys("Enter");
  int status = -1;
  ASSERT_TRUE(pane.WaitForEnd(status)) << pane.ScreenText();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir.Read("NEW.ORV"), Record(1, 'S') + "\r\n");
}

// --- over a slow link

class TmuxSlowLinkTest : public ::testing::TestWithParam<LinkLatency> {};

// The answer typed up to the second-last column, the pane narrowed (tmux wraps the prompt's row)
// and a letter typed, then widened back (tmux joins the row again, the cursor on its last
// column): the next letter goes to the next row, never over the last one shown, and the screen
// shows the name that is taken.
TEST_P(TmuxSlowLinkTest, NarrowedAndWidenedBackTheAnswerIsShownAsTaken) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScratchDirectory dir;
  dir.Write("MESSIER.ORV", Record(1) + "\r\n");
  std::vector<std::string> link = {SlowLinkBinary()};
  for (const std::string& a : GetParam().Link().Arguments()) link.push_back(a);
  link.push_back("--");
  TmuxPane pane(dir.path(), 25, link);
  const std::string prompt = TrimmedRight(namePrompt);
  ASSERT_TRUE(pane.WaitFor(prompt)) << pane.ScreenText();
  const std::string name = "messier";
  const std::size_t room = 80 - namePrompt.size();  // the cells left on the prompt's row
  pane.Literal(name.substr(0, room - 1));
  ASSERT_TRUE(pane.WaitFor(namePrompt + name.substr(0, room - 1))) << pane.ScreenText();
  pane.Resize(25, 60);
  ASSERT_TRUE(pane.WaitForResizeTaken(25, 60)) << pane.ScreenText();
  pane.Literal(name.substr(room - 1, 1));
  // The test's own timing: the letter's display change waits for the answer the link holds back
  // (or, for one that never comes, for the program's own wait to end) before the widening.
  std::this_thread::sleep_for(GetParam().never ? 2500ms : GetParam().delay + 300ms);
  pane.Resize(25, 80);
  ASSERT_TRUE(pane.WaitForResizeTaken(25, 80)) << pane.ScreenText();
  pane.Literal(name.substr(room));
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor(TrimmedRight(letterPrompt), 15s)) << pane.ScreenText();
  // The name as taken, on the prompt's row and the next, or again on fresh lines of its own.
  const std::string screen = pane.ScreenText();
  const bool inPlace = screen.find(namePrompt + name.substr(0, room) + "\n" + name.substr(room) + "\n") != std::string::npos;
  const bool onItsOwn = screen.find("\n" + name + "\n") != std::string::npos ||
                        screen.find("\n" + name.substr(room - 1) + "\n") != std::string::npos;
  EXPECT_TRUE(inPlace || onItsOwn) << screen;
  pane.Keys("C-\\\\");
  int status = -1;
  ASSERT_TRUE(pane.WaitForEnd(status, 15s)) << pane.ScreenText();
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Latencies, TmuxSlowLinkTest, ::testing::ValuesIn(linkLatencies),
                         LinkLatencyName<::testing::TestParamInfo<LinkLatency>>);

}  // namespace
}  // namespace typestik::testing
