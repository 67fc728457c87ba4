// The slow link: a pseudo-terminal in the middle between a terminal and a command, which delays,
// splits or drops the terminal's answers to cursor position requests. What it does and how tests
// use it: slow_link.h.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Answers { Pass, Hold, Split, Drop };

struct Settings {
  Answers answers = Answers::Pass;
  std::chrono::milliseconds delay{0};
  int passFirst = 0;
  std::size_t splitAt = 0;
  std::string infoDirectory;
  std::chrono::milliseconds linger{-1};
  std::vector<char*> command;
};

// Bytes due at the command's terminal at a time (now, for keys).
struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

// An Esc with a beginning of an answer behind it that stops growing for this long is keys.
constexpr auto partialAnswerWait = 20ms;

int selfPipe[2] = {-1, -1};
volatile sig_atomic_t resized = 0;

void Wake() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = write(selfPipe[1], &byte, 1);
}

void OnResize(int) {
  const int saved = errno;
  resized = 1;
  Wake();
  errno = saved;
}

void OnChild(int) {
  const int saved = errno;
  Wake();
  errno = saved;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: slow_link [--pass | --hold MS | --split MS | --drop] [--pass-first N] "
               "[--split-at BYTES] [--info DIR] [--linger MS] -- COMMAND [ARGUMENT...]\n");
  std::exit(2);
}

Settings ParseArguments(int argc, char** argv) {
  Settings s;
  int i = 1;
  const auto value = [&]() -> long {
    if (i + 1 >= argc) Usage();
    char* end = nullptr;
    const long v = std::strtol(argv[++i], &end, 10);
    if (end == nullptr || *end != '\0' || v < 0) Usage();
    return v;
  };
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--pass") {
      s.answers = Answers::Pass;
    } else if (a == "--hold") {
      s.answers = Answers::Hold;
      s.delay = std::chrono::milliseconds(value());
    } else if (a == "--split") {
      s.answers = Answers::Split;
      s.delay = std::chrono::milliseconds(value());
    } else if (a == "--drop") {
      s.answers = Answers::Drop;
    } else if (a == "--pass-first") {
      s.passFirst = static_cast<int>(value());
    } else if (a == "--split-at") {
      s.splitAt = static_cast<std::size_t>(value());
    } else if (a == "--linger") {
      s.linger = std::chrono::milliseconds(value());
    } else if (a == "--info") {
      if (i + 1 >= argc) Usage();
      s.infoDirectory = argv[++i];
    } else {
      Usage();
    }
  }
  if (i >= argc) Usage();
  for (; i < argc; ++i) s.command.push_back(argv[i]);
  s.command.push_back(nullptr);
  if (s.linger < 0ms) s.linger = s.delay + 200ms;
  return s;
}

void WriteFile(const std::string& path, const void* bytes, std::size_t length) {
  const std::string temporary = path + ".part";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  out.close();
  std::rename(temporary.c_str(), path.c_str());  // readers see it whole or not at all
}

// Writes everything, waiting for room: the outer terminal is the test's, which reads it.
void WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

// Recognises the terminal's answers in what it sends: ESC [ digits ; digits R. Everything else
// is keys, passed on in order.
class Link {
 public:
  explicit Link(const Settings& settings) : settings_(settings) {}

  void FromTerminal(const char* bytes, std::size_t length, Clock::time_point now) {
    for (std::size_t i = 0; i < length; ++i) Byte(bytes[i], now);
    if (!candidate_.empty()) candidateSince_ = now;
  }

  // Bytes due now, in the order they go to the command's terminal.
  void TakeDue(Clock::time_point now, std::string& out) {
    if (!candidate_.empty() && now - candidateSince_ >= partialAnswerWait) {
      Keys(candidate_);
      candidate_.clear();
    }
    // The held answers first: they were due before the keys that came while they were held.
    while (!held_.empty() && held_.front().due <= now) {
      out += held_.front().bytes;
      held_.pop_front();
    }
    while (!inOrder_.empty() && inOrder_.front().due <= now) {
      out += inOrder_.front().bytes;
      inOrder_.pop_front();
    }
  }

  // When something next falls due; max() when nothing waits.
  Clock::time_point NextDue() const {
    Clock::time_point next = Clock::time_point::max();
    if (!candidate_.empty()) next = candidateSince_ + partialAnswerWait;
    if (!held_.empty()) next = std::min(next, held_.front().due);
    if (!inOrder_.empty()) next = std::min(next, inOrder_.front().due);
    return next;
  }

  bool Holding() const { return !held_.empty() || !inOrder_.empty() || !candidate_.empty(); }

 private:
  void Byte(char b, Clock::time_point now) {
    if (candidate_.empty()) {
      if (b == '\x1b') {
        candidate_ = b;
      } else {
        Keys(std::string(1, b));
      }
      return;
    }
    candidate_ += b;
    switch (Match()) {
      case Form::Growing: return;
      case Form::Answer:
        Answer(candidate_, now);
        candidate_.clear();
        return;
      case Form::Keys:
        candidate_.pop_back();
        Keys(candidate_);
        candidate_.clear();
        Byte(b, now);  // an Esc may begin an answer of its own
        return;
    }
  }

  enum class Form { Growing, Answer, Keys };

  // Whether the candidate is a beginning of an answer, a whole one, or keys.
  Form Match() const {
    const std::string& c = candidate_;
    if (c.size() >= 2 && c[1] != '[') return Form::Keys;
    std::size_t i = 2;
    std::size_t digits = 0;
    while (i < c.size() && std::isdigit(static_cast<unsigned char>(c[i])) != 0) ++i, ++digits;
    if (i == c.size()) return Form::Growing;
    if (digits == 0 || c[i] != ';') return Form::Keys;
    ++i;
    digits = 0;
    while (i < c.size() && std::isdigit(static_cast<unsigned char>(c[i])) != 0) ++i, ++digits;
    if (i == c.size()) return Form::Growing;
    if (digits == 0 || c[i] != 'R' || i + 1 != c.size()) return Form::Keys;
    return Form::Answer;
  }

  void Keys(const std::string& bytes) {
    if (!inOrder_.empty() && inOrder_.back().due == Clock::time_point::min()) {
      inOrder_.back().bytes += bytes;
    } else {
      inOrder_.push_back(Chunk{Clock::time_point::min(), bytes});
    }
  }

  void Answer(const std::string& answer, Clock::time_point now) {
    ++answers_;
    const Answers action = answers_ <= settings_.passFirst ? Answers::Pass : settings_.answers;
    switch (action) {
      case Answers::Pass:
        Keys(answer);
        return;
      case Answers::Drop:
        return;
      case Answers::Hold:
        held_.push_back(Chunk{now + settings_.delay, answer});
        return;
      case Answers::Split: {
        const std::size_t first =
            std::clamp<std::size_t>(settings_.splitAt == 0 ? answer.size() / 2 : settings_.splitAt, 1,
                                    answer.size() - 1);
        Keys(answer.substr(0, first));
        inOrder_.push_back(Chunk{now + settings_.delay, answer.substr(first)});
        return;
      }
    }
  }

  const Settings& settings_;
  std::string candidate_;
  Clock::time_point candidateSince_;
  std::deque<Chunk> inOrder_;
  std::deque<Chunk> held_;
  int answers_ = 0;
};

int PollTimeout(Clock::time_point due, Clock::time_point now) {
  if (due == Clock::time_point::max()) return -1;
  if (due <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseArguments(argc, argv);
  const int outerIn = STDIN_FILENO;
  const int outerOut = STDOUT_FILENO;

  termios outerSettings{};
  const bool outerIsTerminal = tcgetattr(outerIn, &outerSettings) == 0;
  winsize size{};
  if (ioctl(outerIn, TIOCGWINSZ, &size) != 0) size = winsize{25, 80, 0, 0};

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("slow_link: posix_openpt");
    return 125;
  }
  const std::string slaveName = ptsname(master);
  // Held open for the whole run: the command's terminal outlives the command, so that what
  // reaches it afterwards waits in its input as it would for the shell.
  const int heldSlave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (heldSlave < 0) {
    std::perror("slow_link: open");
    return 125;
  }
  if (outerIsTerminal) tcsetattr(heldSlave, TCSANOW, &outerSettings);
  ioctl(master, TIOCSWINSZ, &size);

  if (pipe2(selfPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 125;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = &OnResize;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = &OnChild;
  action.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);

  // Raw before the command runs, so that keys typed from now on reach it unchanged and unechoed.
  if (outerIsTerminal) {
    termios raw = outerSettings;
    cfmakeraw(&raw);
    tcsetattr(outerIn, TCSANOW, &raw);
  }
  const pid_t child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    signal(SIGWINCH, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    execvp(settings.command[0], settings.command.data());
    _exit(127);
  }
  if (!settings.infoDirectory.empty()) {
    const std::string pid = std::to_string(child) + " " + slaveName + "\n";
    WriteFile(settings.infoDirectory + "/pid", pid.data(), pid.size());
  }

  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  Link link(settings);
  std::string toCommand;  // due, not yet taken by the command's terminal
  bool outerGone = false;
  bool childEnded = false;
  int status = 0;
  Clock::time_point lingerEnd = Clock::time_point::max();
  char buffer[65536];

  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!childEnded && waitpid(child, &status, WNOHANG) == child) {
      childEnded = true;
      lingerEnd = outerGone ? now : now + settings.linger;
    }
    if (childEnded && now >= lingerEnd) break;
    if (resized != 0) {
      resized = 0;
      if (ioctl(outerIn, TIOCGWINSZ, &size) == 0) ioctl(master, TIOCSWINSZ, &size);
    }
    link.TakeDue(now, toCommand);
    while (!toCommand.empty() && !outerGone) {
      const ssize_t n = write(master, toCommand.data(), toCommand.size());
      if (n > 0) {
        toCommand.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // full: the command reads it later
      }
    }

    pollfd fds[3] = {{selfPipe[0], POLLIN, 0},
                     {outerGone ? -1 : outerIn, POLLIN, 0},
                     {master, static_cast<short>(POLLIN | (toCommand.empty() ? 0 : POLLOUT)), 0}};
    Clock::time_point due = link.NextDue();
    if (childEnded) due = std::min(due, lingerEnd);
    // A child that ended without its SIGCHLD being seen yet is looked for now and then.
    due = std::min(due, now + 100ms);
    if (poll(fds, 3, PollTimeout(due, now)) < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) {
      while (read(selfPipe[0], buffer, sizeof buffer) > 0) {
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(outerIn, buffer, sizeof buffer);
      if (n > 0) {
        link.FromTerminal(buffer, static_cast<std::size_t>(n), Clock::now());
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The terminal went away: the command's terminal hangs up, as sshd hangs it up.
        outerGone = true;
        close(heldSlave);
        close(master);
        int ended = 0;
        if (!childEnded && waitpid(child, &ended, 0) == child) {
          childEnded = true;
          status = ended;
        }
        break;
      }
    }
    if ((fds[2].revents & POLLIN) != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) WriteAll(outerOut, buffer, static_cast<std::size_t>(n));
    }
  }

  if (!outerGone) {
    // What the command wrote last, and what the terminal's echo made of late answers.
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      WriteAll(outerOut, buffer, static_cast<std::size_t>(n));
    }
    if (!settings.infoDirectory.empty()) {
      termios left{};
      tcgetattr(heldSlave, &left);
      WriteFile(settings.infoDirectory + "/settings", &left, sizeof left);
      // Whatever waits in the input, complete lines or not, is what the next reader would get.
      termios reading = left;
      reading.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      reading.c_cc[VMIN] = 0;
      reading.c_cc[VTIME] = 0;
      tcsetattr(heldSlave, TCSANOW, &reading);
      std::string unread;
      for (;;) {
        const ssize_t n = read(heldSlave, buffer, sizeof buffer);
        if (n <= 0) break;
        unread.append(buffer, static_cast<std::size_t>(n));
      }
      WriteFile(settings.infoDirectory + "/left", unread.data(), unread.size());
    }
    if (outerIsTerminal) tcsetattr(outerIn, TCSANOW, &outerSettings);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
