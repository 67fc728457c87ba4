// The whole program over a slow link (support/slow_link.h), as over ssh: the terminal's answers
// to the cursor position request come late, in pieces, or never. Each behaviour is one test run
// at every latency of the table: the dialogue never writes over earlier text, never takes an
// answer for keys, and no byte of an answer ever reaches the shell after the end.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/terminal_settings.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

struct Latency {
  const char* name;
  SlowLink link;
};

SlowLink Held(std::chrono::milliseconds delay) { return SlowLink{SlowLink::Answers::Hold, delay}; }

const Latency latencies[] = {
    {"At0ms", Held(0ms)},       {"At150ms", Held(150ms)},   {"At300ms", Held(300ms)},
    {"At600ms", Held(600ms)},   {"At1000ms", Held(1000ms)}, {"Never", SlowLink{SlowLink::Answers::Drop}},
};

void PrintTo(const Latency& l, std::ostream* out) { *out << l.name; }

std::string LatencyName(const ::testing::TestParamInfo<Latency>& info) { return info.param.name; }

// Rows a shell would have left above the program.
std::string EarlierRows(int count) {
  std::string rows;
  for (int i = 1; i <= count; ++i) rows += "earlier " + std::to_string(i) + "\r\n";
  return rows;
}

// Whether the screen shows any piece of an answer: the terminal's echo writes its Esc as "^[",
// and its digits end in "R".
bool ShowsAnAnswer(const PtySession& s) { return s.ScreenContains("^[") || s.ScreenContains("R\n"); }

class SlowLinkTest : public ::testing::TestWithParam<Latency> {
 protected:
  std::unique_ptr<PtySession> Start(PtyOptions options = {}) {
    options.workingDirectory = dir.path();
    options.link = GetParam().link;
    return std::make_unique<PtySession>(std::vector<std::string>{TypestikBinary()}, options);
  }

  // The row that begins with `text`, 0 for none.
  static int RowOf(const PtySession& s, const std::string& text, int rows = 25) {
    for (int r = 1; r <= rows; ++r) {
      if (s.Row(r).starts_with(text)) return r;
    }
    return 0;
  }

  ScratchDirectory dir;
};

// The start waits a short while for its answer: in time, the dialogue begins right below the
// shell's lines; late or never, it begins on a fresh line at the bottom. Either way the shell's
// lines stay, and keys typed before the answer are the beginning of the first answer.
TEST_P(SlowLinkTest, TheStartBeginsBelowTheShellsLinesAndKeepsKeysTypedMeanwhile) {
  PtyOptions options;
  options.shownBefore = EarlierRows(3);
  options.typedBeforePositionAnswer = "ab";
  auto s = Start(options);
  ASSERT_TRUE(s->WaitForText(namePrompt + "ab")) << s->Screen();
  s->Type("c");
  ASSERT_TRUE(s->WaitForText(namePrompt + "abc")) << s->Screen();
  const int banner = RowOf(*s, "Typestik, Version 3");
  ASSERT_GT(banner, 0) << s->Screen();
  // The shell's lines still on the screen are whole, in order, and above the dialogue.
  int next = 3;
  for (int r = banner - 1; r >= 1; --r) {
    if (s->Row(r).empty() && next == 3) continue;
    if (next == 0) break;
    EXPECT_EQ(s->Row(r), "earlier " + std::to_string(next--)) << s->Screen();
  }
  // In time, the dialogue's first line (a blank one) follows the shell's last.
  if (GetParam().link.answers == SlowLink::Answers::Hold && GetParam().link.delay == 0ms) {
    EXPECT_EQ(banner, 5) << s->Screen();
  }
  s->Type(keys::CtrlBackslash);
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_FALSE(ShowsAnAnswer(*s)) << s->Screen();
}

INSTANTIATE_TEST_SUITE_P(Latencies, SlowLinkTest, ::testing::ValuesIn(latencies), LatencyName);

}  // namespace
}  // namespace typestik::testing
