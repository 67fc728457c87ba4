// Runs a program on a pseudo-terminal as a user at a terminal would, and renders what it writes
// into a libvterm screen: tests type keys, wait for text and read cells, the cursor, the bells and
// the exit status. The terminal answers the cursor position report as a real one does, unless told
// to stay silent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <termios.h>

#include "support/expected_program.h"
#include "support/scratch_directory.h"
#include "support/posix/slow_link.h"
#include "support/posix/wait_for.h"

struct VTerm;
struct VTermScreen;

namespace typestik::testing {

struct PtyOptions {
  int rows = 25;
  int columns = 80;
  std::string workingDirectory;             // empty: the test's own
  std::map<std::string, std::string> environment;  // added to a small clean environment
  bool answerPositionReport = true;
  std::string stdoutPath;  // empty: standard output is the terminal too
  std::string stdinPath;   // empty: standard input is the terminal too
  // Bytes the terminal has shown before the program starts (to place the cursor, say).
  std::string shownBefore;
  // Keys sitting in the terminal's input before the program starts.
  std::string typedBefore;
  // Keys typed just before the terminal answers the first position request.
  std::string typedBeforePositionAnswer;
  // A limit on the size of files the program writes (RLIMIT_FSIZE), 0 for none: a full disk
  // that holds for root too.
  long fileSizeLimit = 0;
  // A limit on the program's address space (RLIMIT_AS) in bytes, 0 for none.
  long addressSpaceLimit = 0;
  // A slow link between the terminal and the program (support/posix/slow_link.h): its answers to the
  // cursor position request held back, split or dropped on their way.
  std::optional<SlowLink> link;
};

class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, const PtyOptions& options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Sends bytes as typed keys.
  void Type(const std::string& keys);
  // Types keys without ever blocking on a program that does not read them, rendering what it
  // writes meanwhile; false when not all were taken within `timeout`.
  bool TypeWithin(const std::string& keys, std::chrono::milliseconds timeout);
  // Sends a signal to the program.
  void Signal(int signalNumber);
  // The terminal's window changes size, as when a user drags its corner: the rendered screen
  // takes the new size and the program is told (SIGWINCH).
  void Resize(int rows, int columns);
  // The terminal goes away, as when its window is closed: the program's side hangs up.
  void CloseTerminal();

  // Reads what the program wrote until `text` is on the screen; false after the timeout.
  bool WaitForText(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads what the program writes, rendering it, until `condition` holds; after `timeout` a
  // failure that says what was awaited and shows the screen as it was then.
  ::testing::AssertionResult WaitUntil(const std::string& what, const std::function<bool()>& condition,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Until the cursor stands right after `text` (ASCII, trailing blanks included), which ends
  // the cursor's row: a prompt, or an answer typed after it, shown and waiting for keys.
  ::testing::AssertionResult WaitForCursorAfter(const std::string& text,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Until every thread of the program sleeps in the kernel: it waits for something (the screen
  // tells what it did last).
  ::testing::AssertionResult WaitForProgramAsleep(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Until the program has asked where the cursor is more than `before` times in all: it has
  // the terminal (at start, after a resize, after a resume).
  ::testing::AssertionResult WaitForPositionRequest(int before = 0,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Until the program has taken `signalNumber` (it is no longer pending for it): its handler
  // has run, whatever the program then does with it.
  ::testing::AssertionResult WaitForSignalTaken(int signalNumber,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads for a while, rendering whatever comes: for tests about time itself.
  void Pump(std::chrono::milliseconds duration);
  // Waits for the program to end, reading its output; the exit status, or -1 on a timeout, or
  // 128 + the signal for a program killed by one.
  int WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool Exited() const { return exited_; }
  // The program's process (behind a slow link, the link's command, once it runs).
  int pid();
  // Behind a slow link, once the program has ended: the bytes left unread in its terminal's
  // input, which the next program on that terminal (the shell) would read.
  std::string LeftInTerminal() const;

  // The screen: rows and columns counted from 1, text in UTF-8 with trailing blanks removed.
  std::string Row(int row) const;
  std::string FullRow(int row) const;  // the same with its trailing blanks
  // Whether one row holds `text` (trailing blanks count).
  std::string Screen() const;  // all rows, each followed by '\n'
  bool ScreenContains(const std::string& text) const;
  std::uint32_t CellChar(int row, int column) const;  // Unicode code point, 0 for blank
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const { return cursorVisible_; }
  int BellCount() const { return bellCount_; }
  // Every byte the program wrote to the terminal.
  const std::string& Output() const { return output_; }
  // How many times the program has asked where the cursor is (ESC [ 6 n).
  int PositionRequests() const;
  // The terminal's settings as they are now (the program's, while it runs).
  termios TerminalSettings() const;
  const termios& SettingsBefore() const { return settingsBefore_; }

 private:
  void ReadAvailable(std::chrono::milliseconds wait);
  void Feed(const char* bytes, std::size_t length);
  void AnswerQueries();
  // Reads what the slow link says of the program it runs, once it has said it.
  void ReadLinkInfo() const;

  int master_ = -1;
  int closeHeldSlave_ = -1;
  int pid_ = -1;  // the process started: the program, or the slow link before it
  mutable int programPid_ = -1;
  std::unique_ptr<ScratchDirectory> linkInfo_;
  mutable int linkTerminal_ = -1;  // the program's terminal behind the link, for its settings
  bool exited_ = false;
  int exitStatus_ = -1;
  bool answer_ = true;
  std::string typedBeforeAnswer_;
  bool cursorVisible_ = true;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string output_;
  int bellCount_ = 0;
  termios settingsBefore_{};

  friend struct PtyCallbacks;
};

// The program's two questions, as the whole-program tests wait for them.
using expected::letterPrompt;
using expected::namePrompt;

// Bytes of the common keys as a terminal sends them.
namespace keys {
inline const std::string Enter = "\r";
inline const std::string Backspace = "\x7f";
inline const std::string Escape = "\x1b";
inline const std::string Left = "\x1b[D";
inline const std::string F1 = "\x1bOP";
inline const std::string CtrlBackslash = "\x1c";
}  // namespace keys

// The state of a process as /proc tells it ('T' stopped, 'Z' ended but not reaped), 0 when it
// is gone.
char ProcessState(int pid);

// Pumps the session until the process `pid` is in one of `states` (0 among them: gone), or
// `timeout` has passed; whether it got there.
bool WaitForState(PtySession& s, int pid, const std::string& states,
                  std::chrono::milliseconds timeout);

// Whether every thread of the process `pid` sleeps in the kernel (state 'S'); false when it is
// gone.
bool ProcessAsleep(int pid);

// Whether the process `pid` has `signalNumber` pending (sent, its handler not yet run).
bool SignalPending(int pid, int signalNumber);

// A process below `ancestor` (its child, their children, and so on) that runs the program at
// `path`; 0 when there is none.
int DescendantRunning(int ancestor, const std::string& path);

// The window size (rows, columns) of the terminal that is standard input of the process `pid`;
// {0, 0} when there is none.
std::pair<int, int> TerminalSizeOf(int pid);

// How many times the process `pid` has left the processor: it grows each time the process runs
// and then waits or stops again.
long ContextSwitches(int pid);

// Pumps the session until the process `pid`, once continued, has run and is stopped again
// (state 'T' with more context switches than `switchesBefore`, counted while it was stopped).
::testing::AssertionResult WaitForStoppedAgain(PtySession& s, int pid, long switchesBefore,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// typestik as a job of an interactive shell on the session's terminal, as a user starts it: dash,
// its prompt "$ ", typestik started through "sh -c" that writes its process id to the file "pid"
// of the working directory and then becomes typestik.
namespace shell {
inline const std::string prompt = "$ ";
// The shell's command; `options` get its prompt.
std::vector<std::string> Interactive(PtyOptions& options);
// The line typed at the shell's prompt that starts typestik (in the background with `background`).
std::string TypestikLine(bool background = false);
// Until the shell shows its prompt in what was written after the first `since` bytes of output.
::testing::AssertionResult WaitForPrompt(PtySession& s, std::size_t since = 0,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Until the job `pid` is stopped and the shell has prompted again after the first `since` bytes
// of output: all that the job wrote before it stopped has then been read.
::testing::AssertionResult WaitForStopped(PtySession& s, int pid, std::size_t since,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
// At the shell's prompt: starts typestik, answers `name`, types `typed` at the letter prompt and
// suspends it there (SIGTSTP from elsewhere); its process id once it is stopped and the shell has
// prompted again, 0 when a step failed (the failure reported).
int SuspendedAtTheLetterPrompt(PtySession& s, const std::string& directory, const std::string& name,
                               const std::string& typed);
// Ends the stopped job `pid` by `stop` and SIGCONT, as "kill %1" and timeout send them, and
// checks that it ends without writing a byte to the terminal, which is the shell's, and that the
// shell goes on ("echo AFTER" answered).
void ExpectStoppedJobEndsQuietly(PtySession& s, int pid, int stop);
// Until the file "pid" of `directory` names typestik's process; its id (0 after the timeout).
int WaitForPid(PtySession& s, const std::string& directory,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
}  // namespace shell

// The path of the built typestik program, from the TYPESTIK_BINARY compile definition.
std::string TypestikBinary();

// Rows a shell would have left above the program, "earlier 1" to "earlier `count`": shown
// before it starts (PtyOptions::shownBefore), they put it on the terminal's last row.
std::string EarlierRows(int count);
// Options for a program started below `count` such rows.
PtyOptions BelowEarlierRows(int count);

// What the whole-program tests share: a scratch directory that the program runs in, and a start
// on a pseudo-terminal (typestik itself when `argv` is empty).
struct ProgramInDirectory {
  std::unique_ptr<PtySession> Start(PtyOptions options = {}, std::vector<std::string> argv = {}) const;
  ScratchDirectory dir;
};

}  // namespace typestik::testing
