// pty_driver: runs a console program on a new pseudo-terminal, types its answers ahead, answers
// its cursor position queries, and times what appears on the screen.
//
//   pty_driver [options] PROGRAM [ARGS...]
//
//   --dir DIR         working directory of the program (default: the current one)
//   --keys TEXT       what to type; "\r", "\n", "\e", "\\" and "\xHH" are understood
//                     (default: "BENCH\rS\r")
//   --keys-at WHEN    query:  with the first position query, before its answer (default)
//                     answer: right after the answer to the first position query
//                     start:  as soon as the program is started
//   --no-answer       never answer position queries (a terminal that does not report)
//   --timeout SEC     kill the program after SEC seconds (default 600)
//   --log FILE        write every byte the program sent to FILE
//   --screen          print the text the program sent (escape sequences removed) to stderr
//
// PROGRAM may be a wrapper followed by the real program, e.g. "valgrind --tool=callgrind
// /path/typestik". The program gets a session of its own with the terminal as its controlling
// terminal (and as standard input, output and error), 80x25 columns and rows, TERM=xterm-256color
// and LANG=C.UTF-8.
//
// The result is one line on standard output, key=value pairs separated by spaces; times are in
// seconds from just before the program was started, -1 when the event never happened:
//
//   pty-run status=0 signal=0 timed_out=0 banner=0.0021 working=0.0049 bell=0.5012
//           finished=0.9442 exit=0.9451 pass=0.4963 maxrss_kib=3184 user=0.412 sys=0.080
//           queries=1 bells=1 bytes=1722
//
// pass is bell - working; maxrss_kib, user and sys (CPU seconds) come from wait4. The exit status is 0 when the program exited with status 0 and both
// "Working......" and the bell were seen, 2 on a timeout, 1 otherwise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

int sigchldPipe[2] = {-1, -1};

void OnSigchld(int) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(sigchldPipe[1], &byte, 1);
  errno = saved;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Turns the escapes of --keys into bytes.
bool Unescape(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'e': out += '\x1b'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        const std::string hex(text.substr(i + 1, 2));
        char* end = nullptr;
        const long value = std::strtol(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 2) return false;
        out += static_cast<char>(value);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// Follows the byte stream of a terminal: separates text from escape sequences, spots the cursor
// position query (ESC [ 6 n) and the bell (BEL outside a string sequence), and finds marker texts.
class Scanner {
 public:
  enum class Event { None, Query, Bell, Banner, Working, Finished };

  // Feeds one byte; returns what it completed.
  Event Feed(unsigned char byte) {
    switch (state_) {
      case State::Text:
        if (byte == 0x1b) {
          state_ = State::Escape;
          return Event::None;
        }
        if (byte == 0x07) return Event::Bell;
        return Text(byte);
      case State::Escape:
        if (byte == '[') {
          state_ = State::Csi;
          csi_.clear();
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
          state_ = State::String;
        } else if (byte >= 0x20 && byte <= 0x2f) {
          state_ = State::EscapeIntermediate;
        } else {
          state_ = State::Text;
        }
        return Event::None;
      case State::EscapeIntermediate:
        if (byte < 0x20 || byte > 0x2f) state_ = State::Text;
        return Event::None;
      case State::Csi:
        if (byte >= 0x40 && byte <= 0x7e) {
          state_ = State::Text;
          if (byte == 'n' && csi_ == "6") return Event::Query;
          return Event::None;
        }
        if (csi_.size() < 32) csi_ += static_cast<char>(byte);
        return Event::None;
      case State::String:
        if (byte == 0x07) state_ = State::Text;  // BEL ends the string: no bell
        else if (byte == 0x1b) state_ = State::StringEscape;
        return Event::None;
      case State::StringEscape:
        state_ = byte == '\\' ? State::Text : State::String;
        return Event::None;
    }
    return Event::None;
  }

  const std::string& ScreenText() const { return screen_; }

 private:
  enum class State { Text, Escape, EscapeIntermediate, Csi, String, StringEscape };

  Event Text(unsigned char byte) {
    screen_ += static_cast<char>(byte);
    const std::string_view seen(screen_);
    if (EndsWith(seen, "Typestik, Version 3")) return Event::Banner;
    if (EndsWith(seen, "Working......")) return Event::Working;
    if (EndsWith(seen, "Finished")) return Event::Finished;
    return Event::None;
  }

  static bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
  }

  State state_ = State::Text;
  std::string csi_;
  std::string screen_;
};

struct Options {
  std::string dir;
  std::string keys = "BENCH\rS\r";
  enum class KeysAt { Query, Answer, Start } keysAt = KeysAt::Query;
  bool answer = true;
  double timeout = 600;
  std::string log;
  bool screen = false;
  std::vector<char*> program;
};

int Usage() {
  std::fprintf(stderr,
               "usage: pty_driver [--dir DIR] [--keys TEXT] [--keys-at query|answer|start]\n"
               "                  [--no-answer] [--timeout SEC] [--log FILE] [--screen]\n"
               "                  PROGRAM [ARGS...]\n");
  return 64;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.empty() || arg[0] != '-') break;
    if (arg == "--dir" && hasValue) {
      options.dir = argv[++i];
    } else if (arg == "--keys" && hasValue) {
      options.keys.clear();
      if (!Unescape(argv[++i], options.keys)) return false;
    } else if (arg == "--keys-at" && hasValue) {
      const std::string_view when = argv[++i];
      if (when == "query") options.keysAt = Options::KeysAt::Query;
      else if (when == "answer") options.keysAt = Options::KeysAt::Answer;
      else if (when == "start") options.keysAt = Options::KeysAt::Start;
      else return false;
    } else if (arg == "--no-answer") {
      options.answer = false;
    } else if (arg == "--timeout" && hasValue) {
      char* end = nullptr;
      options.timeout = std::strtod(argv[++i], &end);
      if (*end != '\0' || options.timeout <= 0) return false;
    } else if (arg == "--log" && hasValue) {
      options.log = argv[++i];
    } else if (arg == "--screen") {
      options.screen = true;
    } else {
      return false;
    }
  }
  for (; i < argc; ++i) options.program.push_back(argv[i]);
  options.program.push_back(nullptr);
  return options.program.size() > 1;
}

// In the child: becomes a session leader on the terminal and runs the program. Never returns.
[[noreturn]] void RunChild(const Options& options, const char* slaveName, int slave) {
  if (::setsid() < 0) _exit(126);
  // Opening the terminal again as a session leader makes it the controlling terminal.
  const int controlling = ::open(slaveName, O_RDWR);
  if (controlling < 0) _exit(126);
#ifdef TIOCSCTTY
  ::ioctl(controlling, TIOCSCTTY, 0);
#endif
  ::dup2(controlling, 0);
  ::dup2(controlling, 1);
  ::dup2(controlling, 2);
  if (controlling > 2) ::close(controlling);
  if (slave > 2) ::close(slave);
  if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) {
    std::fprintf(stderr, "pty_driver: cannot enter %s: %s\r\n", options.dir.c_str(),
                 std::strerror(errno));
    _exit(126);
  }
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("COLUMNS");
  ::unsetenv("LINES");
  struct sigaction defaultAction{};
  defaultAction.sa_handler = SIG_DFL;
  ::sigemptyset(&defaultAction.sa_mask);
  for (const int signal : {SIGCHLD, SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) {
    ::sigaction(signal, &defaultAction, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(options.program[0], options.program.data());
  std::fprintf(stderr, "pty_driver: cannot run %s: %s\r\n", options.program[0],
               std::strerror(errno));
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return Usage();

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("pty_driver: pseudo-terminal");
    return 1;
  }
  const char* name = ::ptsname(master);
  if (name == nullptr) {
    std::perror("pty_driver: ptsname");
    return 1;
  }
  const std::string slaveName = name;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) {
    std::perror("pty_driver: TIOCSWINSZ");
    return 1;
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);

  if (::pipe(sigchldPipe) != 0) {
    std::perror("pty_driver: pipe");
    return 1;
  }
  for (const int fd : sigchldPipe) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction action{};
  action.sa_handler = OnSigchld;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The parent holds the terminal open until the child has it, so that the master never reports
  // a hang-up before the program has even started.
  const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    std::perror("pty_driver: open terminal");
    return 1;
  }

  // Everything the child needs is ready before the clock starts; after the fork the parent only
  // reads and writes the master side.
  const double start = Now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("pty_driver: fork");
    return 1;
  }
  if (child == 0) RunChild(options, slaveName.c_str(), slave);
  ::close(slave);

  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  double banner = -1, working = -1, bell = -1, finished = -1, exited = -1;
  int queries = 0, bells = 0;
  bool keysSent = false;
  bool masterOpen = true;
  bool timedOut = false;
  bool reaped = false;
  int status = 0;
  rusage usage{};
  std::string output;
  Scanner scanner;
  const std::string report = "\x1b[25;1R";

  auto sendKeys = [&] {
    if (!keysSent) {
      keysSent = true;
      WriteAll(master, options.keys);
    }
  };

  std::vector<char> chunk(65536);
  // Reads what is there; false once the master reports that every terminal descriptor is closed.
  auto takeOutput = [&]() -> bool {
    for (;;) {
      const ssize_t n = ::read(master, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n <= 0) return false;
      const double at = Now() - start;
      output.append(chunk.data(), static_cast<std::size_t>(n));
      std::string replies;
      for (ssize_t i = 0; i < n; ++i) {
        switch (scanner.Feed(static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]))) {
          case Scanner::Event::Query:
            ++queries;
            if (options.keysAt == Options::KeysAt::Query && !keysSent) {
              keysSent = true;
              replies += options.keys;
            }
            if (options.answer) replies += report;
            if (options.keysAt == Options::KeysAt::Answer && !keysSent) {
              keysSent = true;
              replies += options.keys;
            }
            break;
          case Scanner::Event::Bell:
            ++bells;
            if (working >= 0 && bell < 0) bell = at;
            break;
          case Scanner::Event::Banner:
            if (banner < 0) banner = at;
            break;
          case Scanner::Event::Working:
            if (working < 0) working = at;
            break;
          case Scanner::Event::Finished:
            if (finished < 0) finished = at;
            break;
          case Scanner::Event::None: break;
        }
      }
      if (!replies.empty()) WriteAll(master, replies);
    }
  };

  if (options.keysAt == Options::KeysAt::Start) sendKeys();
  const double deadline = start + options.timeout;
  while (!reaped) {
    const double now = Now();
    if (now >= deadline && !timedOut) {
      timedOut = true;
      ::kill(-child, SIGKILL);  // the program's session has its pid as its process group
      ::kill(child, SIGKILL);
    }
    int wait = timedOut ? 100 : static_cast<int>((deadline - now) * 1000) + 1;
    if (!keysSent && wait > 100) wait = 100;
    pollfd fds[2] = {{masterOpen ? master : -1, POLLIN, 0}, {sigchldPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, wait) < 0 && errno != EINTR) {
      std::perror("pty_driver: poll");
      ::kill(child, SIGKILL);
    }
    if (masterOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      masterOpen = takeOutput();
    }
    // A program that never asks for the cursor position still gets its keys, a second after it
    // started.
    if (!keysSent && Now() - start > 1.0) sendKeys();
    char drain[64];
    while (::read(sigchldPipe[0], drain, sizeof drain) > 0) {
    }
    const pid_t done = ::wait4(child, &status, timedOut ? 0 : WNOHANG, &usage);
    if (done == child) {
      exited = Now() - start;
      reaped = true;
    }
  }
  // What the program wrote just before it ended may still be on its way.
  const double drainUntil = Now() + 1.0;
  while (masterOpen && Now() < drainUntil) {
    pollfd p{master, POLLIN, 0};
    ::poll(&p, 1, 50);
    masterOpen = takeOutput();
  }
  ::close(master);

  if (!options.log.empty()) {
    const int fd = ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      WriteAll(fd, output);
      ::close(fd);
    }
  }
  if (options.screen) std::fprintf(stderr, "%s\n", scanner.ScreenText().c_str());

  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const double pass = (working >= 0 && bell >= 0) ? bell - working : -1;
  std::printf(
      "pty-run status=%d signal=%d timed_out=%d banner=%.6f working=%.6f bell=%.6f "
      "finished=%.6f exit=%.6f pass=%.6f maxrss_kib=%ld user=%.3f sys=%.3f queries=%d bells=%d "
      "bytes=%zu\n",
      exitStatus, signal, timedOut ? 1 : 0, banner, working, bell, finished, exited, pass,
      usage.ru_maxrss, Seconds(usage.ru_utime), Seconds(usage.ru_stime), queries, bells,
      output.size());
  std::fflush(stdout);
  if (timedOut) return 2;
  return (exitStatus == 0 && working >= 0 && bell >= 0) ? 0 : 1;
}
