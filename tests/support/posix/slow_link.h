// A slow link between a terminal and typestik: a pseudo-terminal in the middle, as an ssh
// connection stands between a user's terminal and the program it runs far away.
//
// The link is a program of its own (slow_link, built beside the whole-program tests). It runs on
// a terminal (the test terminal of PtySession, or a tmux pane, or any terminal by hand), makes a
// pseudo-terminal of its own and runs the given command on it as that terminal's session. Every
// byte the command writes reaches the outer terminal at once; every key typed there reaches the
// command at once; a window-size change of the outer terminal reaches the command's terminal
// (and with it SIGWINCH) at once. Only the terminal's answers to a cursor position request
// (ESC [ row ; column R, recognised in the keyboard stream) are treated as a slow link treats
// them:
//
//   --pass          they go through at once (the default)
//   --hold MS       each is held back MS ms; keys typed meanwhile overtake it, as keys typed
//                   while a request is still on its way to the terminal come before its answer
//   --split MS      each arrives in two reads MS ms apart (the first --split-at bytes, then the
//                   rest; half of it when not told); what follows it waits behind its second part
//   --drop          they never arrive
//   --pass-first N  the first N answers go through at once whatever the above says (the
//                   answer at start, say, when only the later ones are to be slow)
//   --info DIR      DIR/pid holds the command's process id and its terminal's name once it runs;
//                   at the end DIR/settings holds the command's terminal settings as it left them
//                   (a termios, byte for byte) and DIR/left the bytes still unread in its
//                   terminal's input: what the next program on that terminal, the shell, reads
//   --linger MS     how long the link stays after the command ends, delivering what it still
//                   holds (late answers reach the terminal as they would the shell); 200 ms plus
//                   the delay when not told
//
// The link ends with the command's status (128 + the signal for a command killed by one). When
// the outer terminal goes away, the link hangs its own terminal up, as sshd does.
//
// From a test, set PtyOptions::link and run the program as usual; pid() and Signal() then name
// the command, TerminalSettings() reads the command's terminal, and LeftInTerminal() gives the
// bytes that the next program would read:
//
//   PtyOptions options;
//   options.link = SlowLink{SlowLink::Answers::Hold, 300ms};
//   PtySession s({TypestikBinary()}, options);
//
// By hand, in tmux for instance:
//
//   build/tests/program/slow_link --hold 600 -- build/typestik
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace typestik::testing {

struct SlowLink {
  enum class Answers { Pass, Hold, Split, Drop };
  Answers answers = Answers::Pass;
  std::chrono::milliseconds delay{0};
  int passFirst = 0;
  int splitAt = 0;  // 0: half the answer

  // The link's arguments before "--" and the command.
  std::vector<std::string> Arguments() const {
    std::vector<std::string> out;
    switch (answers) {
      case Answers::Pass: out.push_back("--pass"); break;
      case Answers::Hold: out.insert(out.end(), {"--hold", std::to_string(delay.count())}); break;
      case Answers::Split: out.insert(out.end(), {"--split", std::to_string(delay.count())}); break;
      case Answers::Drop: out.push_back("--drop"); break;
    }
    if (passFirst > 0) out.insert(out.end(), {"--pass-first", std::to_string(passFirst)});
    if (splitAt > 0) out.insert(out.end(), {"--split-at", std::to_string(splitAt)});
    return out;
  }
};

// The latencies a behaviour is tried at over a slow link: answers held back 0 to 1,000 ms, and
// answers that never come. Tests run one case per latency (INSTANTIATE_TEST_SUITE_P with
// ::testing::ValuesIn(linkLatencies) and LinkLatencyName).
struct LinkLatency {
  const char* name;
  std::chrono::milliseconds delay;
  bool never;

  // The answers held back (or split) by the delay; dropped when they never come.
  SlowLink Link(SlowLink::Answers answers = SlowLink::Answers::Hold) const {
    if (never) return SlowLink{SlowLink::Answers::Drop};
    return SlowLink{answers, delay};
  }
};

inline constexpr LinkLatency linkLatencies[] = {
    {"At0ms", std::chrono::milliseconds(0), false},      {"At150ms", std::chrono::milliseconds(150), false},
    {"At300ms", std::chrono::milliseconds(300), false},  {"At600ms", std::chrono::milliseconds(600), false},
    {"At1000ms", std::chrono::milliseconds(1000), false}, {"Never", std::chrono::milliseconds(0), true},
};

inline void PrintTo(const LinkLatency& latency, std::ostream* out) { *out << latency.name; }

template <typename Info>
std::string LinkLatencyName(const Info& info) {
  return info.param.name;
}

// The path of the built slow_link program, from the TYPESTIK_SLOW_LINK compile definition.
std::string SlowLinkBinary();

}  // namespace typestik::testing
