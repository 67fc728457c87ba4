// bench_standin: plays the terminal dialogue of a relabelling run, so that the benchmark tools can
// be checked without the real program. It asks the terminal for the cursor position, shows a
// banner and the two questions, relabels NAME.ORV into NEW.ORV (the letter into column 88, lines
// cut to 100 characters, CR LF after each) with plain buffered reads and writes, rings the bell,
// waits 0.44 s and shows "Finished".
//
// It is a yardstick too: its pass is about as simple as such a pass can be written.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int tty = -1;

void Say(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(tty, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string pending;  // keys that arrived before they were asked for

// Waits up to `ms` milliseconds for a byte; -1 when none came.
int ReadByte(int ms) {
  if (!pending.empty()) {
    const unsigned char byte = static_cast<unsigned char>(pending.front());
    pending.erase(0, 1);
    return byte;
  }
  pollfd p{tty, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return -1;
  unsigned char byte = 0;
  return ::read(tty, &byte, 1) == 1 ? byte : -1;
}

// Asks for the cursor position; keys typed meanwhile are kept for the answers.
void QueryPosition() {
  Say("\x1b[6n");
  std::string seen;
  for (;;) {
    pollfd p{tty, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) break;
    char chunk[256];
    const ssize_t n = ::read(tty, chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(n));
    const std::size_t at = seen.find("\x1b[");
    if (at != std::string::npos) {
      const std::size_t end = seen.find('R', at);
      if (end != std::string::npos) {
        pending += seen.substr(0, at) + seen.substr(end + 1);
        return;
      }
    }
  }
  pending += seen;
}

std::string ReadAnswer(std::string_view prompt) {
  Say(prompt);
  std::string answer;
  for (;;) {
    const int byte = ReadByte(60000);
    if (byte < 0 || byte == '\r' || byte == '\n') break;
    answer += static_cast<char>(byte);
    Say(std::string_view(&answer.back(), 1));
  }
  Say("\r\n");
  return answer;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// One record (without its line end) into `out`: the letter at column 88, cut to 100.
void Relabel(const char* line, std::size_t length, char letter, std::vector<char>& out) {
  if (length > 100) length = 100;
  const std::size_t at = out.size();
  out.insert(out.end(), line, line + length);
  if (length >= 88) out[at + 87] = letter;
  out.push_back('\r');
  out.push_back('\n');
}

// 64 KiB each way: the two buffers stay in the core's cache next to the kernel's copies, which
// costs markedly less system time than buffers of 256 KiB or more.
constexpr std::size_t kBufferSize = 64 * 1024;

bool Pass(int source, int target, char letter) {
  std::vector<char> input(kBufferSize);
  std::vector<char> output;
  output.reserve(kBufferSize + 256);
  std::string carry;  // the start of a line that runs past the end of a read
  bool ended = false;
  while (!ended) {
    const ssize_t n = ::read(source, input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    std::size_t length = static_cast<std::size_t>(n);
    if (const void* eof = std::memchr(input.data(), 26, length)) {
      length = static_cast<std::size_t>(static_cast<const char*>(eof) - input.data());
      ended = true;
    }
    const char* p = input.data();
    const char* end = p + length;
    while (p < end) {
      const auto* lf =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (lf == nullptr) {
        carry.append(p, end);
        break;
      }
      const char* lineEnd = lf;
      if (carry.empty()) {
        if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
        Relabel(p, static_cast<std::size_t>(lineEnd - p), letter, output);
      } else {
        carry.append(p, lineEnd);
        if (!carry.empty() && carry.back() == '\r') carry.pop_back();
        Relabel(carry.data(), carry.size(), letter, output);
        carry.clear();
      }
      p = lf + 1;
    }
    if (output.size() >= kBufferSize) {
      if (!WriteAll(target, output.data(), output.size())) return false;
      output.clear();
    }
  }
  if (!carry.empty()) Relabel(carry.data(), carry.size(), letter, output);
  return WriteAll(target, output.data(), output.size());
}

}  // namespace

int main() {
  tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return 1;
  termios saved{};
  ::tcgetattr(tty, &saved);
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(tty, TCSANOW, &raw);

  QueryPosition();
  Say("\r\nTypestik, Version 3 \r\n(stand-in for the benchmark tools)\r\n");
  const std::string name = ReadAnswer(
      "ENTER NAME OF EXISTING SOURCE CATALOG, WITHOUT EXTENSION (8 Letters, max) > ");
  const int source = ::open((name + ".ORV").c_str(), O_RDONLY | O_CLOEXEC);
  int target = -1;
  if (source >= 0) target = ::open("NEW.ORV", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (target >= 0) {
    std::string letter;
    while (letter.size() != 1) letter = ReadAnswer("WHAT LETTER TO ADD AS LABEL? > ");
    Say("Working......\r\n");
    if (!Pass(source, target, letter[0])) Say("UNABLE TO WRITE TO CATALOG NEW.ORV\r\n");
    ::close(target);
  }
  Say("\a");
  const timespec pause{0, 440000000};
  ::nanosleep(&pause, nullptr);
  Say("Finished\r\n");
  ::tcsetattr(tty, TCSANOW, &saved);
  return 0;
}
