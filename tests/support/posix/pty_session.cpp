/*
 * Runs a program on a pseudo-terminal and draws what it writes on a libvterm screen, so that tests
 * can type keys and look at the result as a user would. The constructor sets up the emulator, the
 * terminal and the child process in that order. After that, output moves only while a caller
 * waits: the waits go through ReadAvailable, which hands bytes to Feed, and Feed keeps them, draws
 * them and types back the emulator's answers. Behind a slow link, pid_ is the link's process and
 * programPid_ the program's. The free functions after the class read process states from /proc and
 * drive job control through a shell.
 */
#include "support/posix/pty_session.h"
#include "support/same_bytes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <vterm.h>
}

namespace typestik::testing {

// Static functions, since libvterm takes plain C function pointers. `user` is the session that the
// constructor passes to vterm_screen_set_callbacks.
struct PtyCallbacks {
  static int Bell(void* user) {
    ++static_cast<PtySession*>(user)->bellCount_;
    return 1;
  }
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<PtySession*>(user)->cursorVisible_ = value->boolean != 0;
    }
    return 1;
  }
};

namespace {

// Reads errno, so it has to come straight after the call that failed.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Writes one code point as UTF-8. U+2500, for example, takes the three-byte branch: 0x2500 >> 12
// is 2, giving E2, the middle six bits are 0x14, giving 94, and the low six are 0, giving 80.
void AppendCodePoint(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv, const PtyOptions& options)
    : answer_(options.answerPositionReport),
      typedBeforeAnswer_(options.typedBeforePositionAnswer) {
  vterm_ = vterm_new(options.rows, options.columns);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  // libvterm keeps the pointer to this table and does not copy it, so the table must outlive every
  // session. One table serves them all because the session itself travels in `user`.
  static VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.bell = &PtyCallbacks::Bell;
    cb.settermprop = &PtyCallbacks::SetTermProp;
    return cb;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
  // Earlier text goes straight to the emulator and not through Feed, so it is on the screen but
  // never in output_, and searches of the output see only what came from the terminal.
  if (!options.shownBefore.empty()) {
    vterm_input_write(vterm_, options.shownBefore.data(), options.shownBefore.size());
    char discard[256];
    // Any answers to queries in the earlier text are dropped here. Left in libvterm's buffer, they
    // would be typed to the program at the first AnswerQueries.
    while (vterm_output_read(vterm_, discard, sizeof discard) > 0) {
    }
  }

  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The slave side can be opened only after grantpt and unlockpt have succeeded.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("posix_openpt");
  const std::string slaveName = ptsname(master_);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  // Held open until the program has its own, so that keys typed before it starts are kept.
  const int heldSlave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (heldSlave < 0) Fail("open slave");
  // The size is set before the fork, so the program finds the emulator's own size at its first
  // look.
  ioctl(heldSlave, TIOCSWINSZ, &size);
  tcgetattr(heldSlave, &settingsBefore_);  // as a shell leaves them, to check the restore against
  if (!options.typedBefore.empty()) Type(options.typedBefore);

  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                          "LANG=C.UTF-8", "HOME=/tmp"};
  for (const auto& [name, value] : options.environment) {
    // A variable from the options replaces the default of the same name, so that it does not stand
    // twice in the environment. The "=" in the comparison keeps a longer name with the same
    // beginning.
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name + "="); });
    environment.push_back(name + "=" + value);
  }

  std::vector<std::string> command = argv;
  if (options.link) {
    linkInfo_ = std::make_unique<ScratchDirectory>();
    // The child becomes the link, which gets the program's command line after "--". The program's
    // process id is then not known here; ReadLinkInfo picks it up from the link's directory.
    command = {SlowLinkBinary(), "--info", linkInfo_->path()};
    for (const std::string& a : options.link->Arguments()) command.push_back(a);
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
  } else {
    programPid_ = -2;  // the process started
  }

  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // A new session has no controlling terminal yet, and only a session leader may take one with
    // TIOCSCTTY. Without this, Ctrl+C and job control would not work on the slave.
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    // An empty path means the terminal itself. Setup that fails in the child ends it with 126, and
    // a failed execve ends it with 127, so a test can tell the two apart by the exit status.
    auto redirect = [&](const std::string& path, int fd, int flags) {
      const int target = path.empty() ? slave : open(path.c_str(), flags, 0644);
      if (target < 0) _exit(126);
      dup2(target, fd);
    };
    redirect(options.stdinPath, 0, O_RDONLY);
    redirect(options.stdoutPath, 1, O_WRONLY | O_CREAT | O_TRUNC);
    dup2(slave, 2);
    // A slave numbered 0 to 2 is itself one of the standard streams and must stay open.
    if (slave > 2) close(slave);
    if (options.fileSizeLimit > 0) {
      // The soft and the hard limit are equal, so an ordinary program cannot raise its own limit
      // again.
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Comes after the redirections, so relative paths for stdin and stdout are taken from the
    // test's directory. A relative program path, however, is looked up by execve in the new one.
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    // These arrays only point into the strings of `command` and `environment`, which must stay
    // unchanged until execve. execve also needs the null pointer at the end of each.
    std::vector<char*> args;
    for (const auto& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    // Last: this process is far larger than the limit, so that nothing more is allocated here.
    if (options.addressSpaceLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                         static_cast<rlim_t>(options.addressSpaceLimit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    // Returns only on failure. It does not search PATH, so the command must begin with a path to
    // the program.
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  // Without a link the child is the program itself, which the -2 set above stands for.
  if (programPid_ == -2) programPid_ = pid_;
  // The program has opened the terminal once it is drawing; until then the held end keeps it.
  closeHeldSlave_ = heldSlave;
}

PtySession::~PtySession() {
  // Once waitpid has reported the end, the system may give the number to another process, so
  // nothing is killed after that.
  if (pid_ > 0 && !exited_) {
    // The program goes first: SIGKILL to the link ends the link alone and gives it no chance to
    // stop its child.
    if (linkInfo_ && programPid_ > 0) kill(programPid_, SIGKILL);
    kill(pid_, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie for as long as the test process
    // runs.
    waitpid(pid_, nullptr, 0);
  }
  if (linkTerminal_ >= 0) close(linkTerminal_);
  if (closeHeldSlave_ >= 0) close(closeHeldSlave_);
  if (master_ >= 0) close(master_);
  if (vterm_ != nullptr) vterm_free(vterm_);
}

// A write may take only part of the keys, so it goes on from where the last one ended. Errors
// other than EINTR and EAGAIN end it without a report, as after CloseTerminal, when master_ is -1.
void PtySession::Type(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Like Type, but gives up at the deadline. The result is true only if every byte was taken; on
// false, the first part of the keys may already be in the terminal.
bool PtySession::TypeWithin(const std::string& keys, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  std::size_t done = 0;
  while (done < keys.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    // With the input full, the program may itself be stuck writing to a full terminal. Reading its
    // output lets it go on to take its keys.
    ReadAvailable(std::chrono::milliseconds(5));
  }
  // Puts blocking writes back, which Type relies on to wait for room without spinning.
  fcntl(master_, F_SETFL, flags);
  return done == keys.size();
}

void PtySession::Resize(int rows, int columns) {
  // The emulator changes first, so that whatever the program draws in answer lands on a screen of
  // the new size. The ioctl below makes the kernel send SIGWINCH to the terminal's foreground
  // process group.
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);
}

// Closing the master hangs up the terminal, as when its window is closed. The -1 values tell
// ReadAvailable and the destructor that nothing is left to read or close.
void PtySession::CloseTerminal() {
  if (closeHeldSlave_ >= 0) close(closeHeldSlave_);
  closeHeldSlave_ = -1;
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PtySession::Signal(int signalNumber) {
  // Uses pid() and not pid_, so that behind a link the signal goes to the program and not to the
  // link.
  if (pid_ > 0 && !exited_) kill(pid(), signalNumber);
}

// Behind a slow link the program's process is known once the link has started it.
int PtySession::pid() {
  // Gives the link 10 seconds to name the process, and reads output meanwhile so that nobody
  // blocks on a full terminal. The result is negative if no name came in time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (ReadLinkInfo(); programPid_ < 0 && std::chrono::steady_clock::now() < deadline; ReadLinkInfo()) {
    ReadAvailable(std::chrono::milliseconds(5));
  }
  return programPid_;
}

void PtySession::ReadLinkInfo() const {
  // Does nothing without a link or once the process is known, so callers may ask as often as they
  // like and the terminal is opened only once.
  if (programPid_ >= 0 || !linkInfo_) return;
  std::ifstream info(linkInfo_->File("pid"));
  int pid = -1;
  std::string terminal;
  // The file may not be there yet or may lack its second field; the next call then tries again.
  if (!(info >> pid >> terminal)) return;
  programPid_ = pid;
  linkTerminal_ = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

std::string PtySession::LeftInTerminal() const {
  return linkInfo_ ? linkInfo_->Read("left") : std::string();
}

void PtySession::Feed(const char* bytes, std::size_t length) {
  // output_ keeps the raw bytes beside the drawn screen, for checks on the escape sequences
  // themselves.
  output_.append(bytes, length);
  vterm_input_write(vterm_, bytes, length);
  AnswerQueries();
}

void PtySession::AnswerQueries() {
  char answer[256];
  std::size_t n;
  // Drains libvterm's answers even when they are not to be sent, so that they do not pile up in
  // its buffer.
  while ((n = vterm_output_read(vterm_, answer, sizeof answer)) > 0) {
    if (!answer_) continue;
    // These keys go in just ahead of the first answer, as from a user who types while the program
    // waits for it. They are cleared so that they are typed only once.
    if (!typedBeforeAnswer_.empty()) {
      Type(typedBeforeAnswer_);
      typedBeforeAnswer_.clear();
    }
    Type(std::string(answer, n));
  }
}

// One poll and at most one read of 64 KB. Read errors are passed over, since the program's end is
// learned from waitpid and not from the terminal.
void PtySession::ReadAvailable(std::chrono::milliseconds wait) {
  if (master_ < 0) {
    // With the terminal closed there is nothing to poll, but the wait is still spent so that
    // callers' loops do not spin.
    poll(nullptr, 0, static_cast<int>(wait.count()));
    return;
  }
  pollfd p{master_, POLLIN, 0};
  if (closeHeldSlave_ >= 0 && !output_.empty()) {
    close(closeHeldSlave_);
    closeHeldSlave_ = -1;
  }
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[65536];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) Feed(buffer, static_cast<std::size_t>(n));
}

bool PtySession::WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ScreenContains(text)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The program's last output may still be in the terminal after it has ended, so it gets 50 ms
    // more before the final look.
    if (exited_) {
      Pump(std::chrono::milliseconds(50));
      return ScreenContains(text);
    }
    ReadAvailable(std::chrono::milliseconds(20));
    if (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Follows the shell's convention: a program ended by SIGKILL (9) gives 137.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
  }
  return true;
}

::testing::AssertionResult PtySession::WaitUntil(const std::string& what, const std::function<bool()>& condition,
                                                 std::chrono::milliseconds timeout) {
  ::testing::AssertionResult waited = WaitFor(what, condition, timeout, [this] {
    ReadAvailable(std::chrono::milliseconds(5));
    // The check on pid_ matters because waitpid with -1 would reap any child of the test process.
    if (exited_ || pid_ <= 0) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  });
  if (!waited) {
    waited << (exited_ ? " (the program has ended)" : "") << "; the screen, the cursor at row " << CursorRow()
           << " column " << CursorColumn() << ":\n"
           << Screen();
  }
  return waited;
}

::testing::AssertionResult PtySession::WaitForCursorAfter(const std::string& text, std::chrono::milliseconds timeout) {
  std::string row = text;
  while (!row.empty() && row.back() == ' ') row.pop_back();
  // The column counts trailing blanks while the row is compared without them, as Row() gives it.
  // For "Name: " the cursor must be at column 7 of a row "Name:". One byte is taken as one column,
  // so the text must be ASCII.
  const int column = static_cast<int>(text.size()) + 1;
  return WaitUntil("the cursor at column " + std::to_string(column) + " of a row \"" + row + "\"",
                   [&] { return CursorColumn() == column && Row(CursorRow()) == row; }, timeout);
}

::testing::AssertionResult PtySession::WaitForProgramAsleep(std::chrono::milliseconds timeout) {
  const int process = pid();
  return WaitUntil("the program asleep, waiting", [&] { return ProcessAsleep(process); }, timeout);
}

int PtySession::PositionRequests() const {
  int count = 0;
  // ESC [ 6 n asks the terminal for its cursor position. The count covers the whole session, so
  // callers compare it with an earlier count.
  for (std::size_t at = output_.find("\x1b[6n"); at != std::string::npos; at = output_.find("\x1b[6n", at + 1)) {
    ++count;
  }
  return count;
}

::testing::AssertionResult PtySession::WaitForPositionRequest(int before, std::chrono::milliseconds timeout) {
  return WaitUntil("request " + std::to_string(before + 1) + " for the cursor position",
                   [&] { return PositionRequests() > before; }, timeout);
}

::testing::AssertionResult PtySession::WaitForSignalTaken(int signalNumber, std::chrono::milliseconds timeout) {
  const int process = pid();
  // Taken means no longer pending; a handler may still be running. A process that is gone also
  // counts, since it has no status to read.
  return WaitUntil(std::string(strsignal(signalNumber)) + " taken by the program",
                   [&] { return !SignalPending(process, signalNumber); }, timeout);
}

void PtySession::Pump(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) ReadAvailable(std::chrono::milliseconds(10));
}

int PtySession::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    // -1 says that the time ran out, and the program keeps running. After an end, further calls
    // give the same status again.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    ReadAvailable(std::chrono::milliseconds(20));
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  // Whatever the program wrote last is still in the pseudo-terminal's buffer.
  for (int i = 0; i < 5; ++i) ReadAvailable(std::chrono::milliseconds(10));
  return exitStatus_;
}

std::uint32_t PtySession::CellChar(int row, int column) const {
  VTermScreenCell cell{};
  // Rows and columns are 1-based here and 0-based in libvterm. Only the cell's first code point is
  // used, so combining marks are left out.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return cell.chars[0];
}

std::string PtySession::FullRow(int row) const {
  int rows = 0, columns = 0;
  vterm_get_size(vterm_, &rows, &columns);
  std::string text;
  for (int c = 1; c <= columns; ++c) {
    const std::uint32_t ch = CellChar(row, c);
    // A cell never written holds 0 and is shown as a blank, so that later characters keep their
    // columns.
    AppendCodePoint(text, ch == 0 ? ' ' : ch);
  }
  return text;
}

std::string PtySession::Row(int row) const {
  std::string text = FullRow(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string PtySession::Screen() const {
  int rows = 0, columns = 0;
  vterm_get_size(vterm_, &rows, &columns);
  std::string all;
  for (int r = 1; r <= rows; ++r) all += Row(r) + "\n";
  return all;
}

bool PtySession::ScreenContains(const std::string& text) const {
  int rows = 0, columns = 0;
  vterm_get_size(vterm_, &rows, &columns);
  for (int r = 1; r <= rows; ++r) {
    // Looks at full rows, so a text with blanks at its end can match. A text that wraps onto the
    // next row is not found.
    if (FullRow(r).find(text) != std::string::npos) return true;
  }
  return false;
}

int PtySession::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.row + 1;
}

int PtySession::CursorColumn() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.col + 1;
}

termios PtySession::TerminalSettings() const {
  termios settings{};
  if (!linkInfo_) {
    // On Linux, tcgetattr on the master gives the settings of the slave side, which the program
    // changes.
    tcgetattr(master_, &settings);
  } else if (exited_) {
    const std::string left = linkInfo_->Read("settings");
    // After the link's end its terminal is gone, so the settings come from the raw termios it left
    // in a file. If the size does not fit, the result stays all zero.
    if (left.size() == sizeof settings) std::memcpy(&settings, left.data(), sizeof settings);
  } else {
    ReadLinkInfo();
    tcgetattr(linkTerminal_, &settings);
  }
  return settings;
}

std::string TypestikBinary() { return TYPESTIK_BINARY; }

std::string EarlierRows(int count) {
  std::string rows;
  // These bytes reach the emulator without a terminal driver to turn "\n" into "\r\n", so the
  // carriage return is written out. Three rows on a taller screen leave the cursor at row 4,
  // column 1.
  for (int i = 1; i <= count; ++i) rows += "earlier " + std::to_string(i) + "\r\n";
  return rows;
}

PtyOptions BelowEarlierRows(int count) {
  PtyOptions options;
  options.shownBefore = EarlierRows(count);
  return options;
}

std::unique_ptr<PtySession> ProgramInDirectory::Start(PtyOptions options, std::vector<std::string> argv) const {
  // Replaces any working directory the caller has set.
  options.workingDirectory = dir.path();
  if (argv.empty()) argv = {TypestikBinary()};
  return std::make_unique<PtySession>(argv, options);
}

std::string SlowLinkBinary() { return TYPESTIK_SLOW_LINK; }


char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The second field is the program's name in parentheses and may itself hold blanks or ")", so
  // the last ")" is the one that ends it. In "12 (a) b) S 1" the state S stands two characters
  // after that.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

bool WaitForState(PtySession& s, int pid, const std::string& states,
                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // ProcessState gives 0 for a process that is gone, so a caller who accepts that puts a '\0'
    // into `states`.
    if (states.find(ProcessState(pid)) != std::string::npos) return true;
    s.Pump(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// One line of /proc/PID/status ("Name:\tvalue"), its value; empty when the process is gone.
std::string StatusField(int pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value keeps its leading tab, which std::stoull and std::stol skip.
    if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
  }
  return {};
}

}  // namespace

bool ProcessAsleep(int pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return false;
  int threads = 0;
  for (const auto& task : tasks) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // a thread that has just ended
    const std::size_t close = line.rfind(')');
    // One thread that is not in an interruptible sleep is enough for a no, since it may still
    // change what the test looks at.
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
    ++threads;
  }
  return threads > 0;
}

// Pending for the process as a whole (ShdPnd) or for its main thread (SigPnd): masks in hex,
// bit N - 1 for signal N.
bool SignalPending(int pid, int signalNumber) {
  for (const char* field : {"ShdPnd", "SigPnd"}) {
    const std::string mask = StatusField(pid, field);
    // SIGTERM is 15, so its mask is 4000 in hex, and shifting it right by 14 leaves 1.
    if (!mask.empty() && ((std::stoull(mask, nullptr, 16) >> (signalNumber - 1)) & 1) != 0) return true;
  }
  return false;
}

int DescendantRunning(int ancestor, const std::string& path) {
  std::error_code error;
  // The link /proc/PID/exe gives a resolved path, so the one asked for is resolved too before they
  // are compared.
  const std::filesystem::path program = std::filesystem::weakly_canonical(path, error);
  std::map<int, int> parentOf;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    int parent = 0;
    if (fields >> state >> parent) parentOf[std::stoi(name)] = parent;
  }
  for (const auto& [pid, parent] : parentOf) {
    bool below = false;
    // Climbs from the parent, so the ancestor itself never matches. The climb ends at process 1 or
    // at a parent missing from the map, as when it ended during the scan.
    for (int p = parent; p > 1 && !below; p = parentOf.contains(p) ? parentOf[p] : 0) below = p == ancestor;
    if (!below) continue;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // The link cannot be read for processes of other users or for ones that have just ended; these
    // are passed over.
    if (!error && exe == program) return pid;
  }
  return 0;
}

std::pair<int, int> TerminalSizeOf(int pid) {
  // Reaches the terminal through the process's standard input. O_NOCTTY keeps the test from taking
  // it as its own controlling terminal, and O_NONBLOCK keeps the open from waiting.
  const int terminal = open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (terminal < 0) return {0, 0};
  winsize size{};
  const bool known = ioctl(terminal, TIOCGWINSZ, &size) == 0;
  close(terminal);
  return known ? std::pair<int, int>{size.ws_row, size.ws_col} : std::pair<int, int>{0, 0};
}

long ContextSwitches(int pid) {
  long switches = 0;
  for (const char* field : {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"}) {
    const std::string count = StatusField(pid, field);
    if (!count.empty()) switches += std::stol(count);
  }
  return switches;
}

::testing::AssertionResult WaitForStoppedAgain(PtySession& s, int pid, long switchesBefore,
                                               std::chrono::milliseconds timeout) {
  return s.WaitUntil("process " + std::to_string(pid) + " continued and stopped again", [&] {
    // The state alone proves nothing, as the process was stopped before too. It must have run to
    // stop again, and that raises the count, so switchesBefore has to be read before it is
    // continued.
    return ProcessState(pid) == 'T' && ContextSwitches(pid) > switchesBefore;
  }, timeout);
}

namespace shell {

std::vector<std::string> Interactive(PtyOptions& options) {
  // A known prompt is what the waits below look for at the end of the output. The options change
  // in place, so this call must come before the session is made from them.
  options.environment["PS1"] = prompt;
  return {"/bin/dash", "-i"};
}

std::string TypestikLine(bool background) {
  // The single quotes leave $$ to the inner sh, and exec keeps that process id, so the file pid
  // names typestik itself.
  return "sh -c 'echo $$ > pid; exec " + TypestikBinary() + "'" + (background ? " &" : "") + "\r";
}

::testing::AssertionResult WaitForPrompt(PtySession& s, std::size_t since, std::chrono::milliseconds timeout) {
  return s.WaitUntil("the shell's prompt", [&] {
    // `since` is the output's size before the command. Asking for a whole prompt's length beyond
    // it keeps the previous prompt from being taken for the new one.
    return s.Output().size() >= since + prompt.size() && s.Output().ends_with(prompt);
  }, timeout);
}

::testing::AssertionResult WaitForStopped(PtySession& s, int pid, std::size_t since,
                                          std::chrono::milliseconds timeout) {
  return s.WaitUntil("job " + std::to_string(pid) + " stopped and the shell's prompt", [&] {
    return ProcessState(pid) == 'T' && s.Output().size() >= since + prompt.size() && s.Output().ends_with(prompt);
  }, timeout);
}

// Leaves typestik stopped with `typed` on its letter prompt and the shell at its own prompt. Each
// step waits for the screen before the next keys go in. A step that fails records a test failure
// and gives 0, so callers must check for it.
int SuspendedAtTheLetterPrompt(PtySession& s, const std::string& directory, const std::string& name,
                               const std::string& typed) {
  s.Type(TypestikLine());
  if (!s.WaitForText(expected::namePrompt)) {
    ADD_FAILURE() << "no name prompt\n" << s.Screen();
    return 0;
  }
  s.Type(name + "\r");
  if (!s.WaitForText(expected::letterPrompt)) {
    ADD_FAILURE() << "no letter prompt\n" << s.Screen();
    return 0;
  }
  s.Type(typed);
  if (!s.WaitForText(expected::letterPrompt + typed)) {
    ADD_FAILURE() << "\"" << typed << "\" not shown\n" << s.Screen();
    return 0;
  }
  const int pid = WaitForPid(s, directory);
  if (pid <= 0) return 0;
  // Taken before the signal, so that only a prompt printed after the stop counts.
  const std::size_t before = s.Output().size();
  kill(pid, SIGTSTP);
  const ::testing::AssertionResult stopped = WaitForStopped(s, pid, before);
  if (!stopped) {
    ADD_FAILURE() << stopped.message();
    return 0;
  }
  return pid;
}

void ExpectStoppedJobEndsQuietly(PtySession& s, int pid, int stop) {
  const std::size_t before = s.Output().size();
  // A stopped process does not act on a signal such as SIGTERM until it is continued. Sent first,
  // the signal is already pending when SIGCONT wakes the process.
  kill(pid, stop);
  kill(pid, SIGCONT);
  // The job may be seen as a zombie or, once the shell has reaped it, not at all. The '\0' stands
  // for the second case and is added as a character because a string literal would end at it.
  const bool ended = WaitForState(s, pid, std::string("Z") + '\0', std::chrono::seconds(5));
  if (!ended) kill(pid, SIGKILL);
  EXPECT_TRUE(ended) << "still stopped\n" << s.Screen();
  s.Type("echo AFTER\r");
  EXPECT_TRUE(s.WaitForText("AFTER")) << s.Screen();
  // The shell's answer comes after all that typestik wrote before its end.
  EXPECT_LACKS(s.Output().substr(before), "\x1b") << "written to the shell's terminal";
}

int WaitForPid(PtySession& s, const std::string& directory, std::chrono::milliseconds timeout) {
  int pid = 0;
  const bool written = s.WaitUntil("typestik's process id in the file pid", [&] {
    // The file is opened afresh at each look. Until the shell has written the number, pid stays 0
    // and the wait goes on.
    std::ifstream(directory + "/pid") >> pid;
    return pid > 0;
  }, timeout);
  return written ? pid : 0;
}

}  // namespace shell

}  // namespace typestik::testing
