// The whole program under a limit on its address space, from one too small for the program to be
// loaded at all to one that lets the whole pass run: whatever the limit, it ends with one of its
// own endings or reports (error 7 where memory ran out), never by a signal, and gives the terminal
// back.
#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pty_session.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

// Large enough for the fast layer's loads and gathered writes, and for its threads.
struct Catalog {
  std::string source;
  std::string complete;
};

const Catalog& TestCatalog() {
  static const Catalog catalog = [] {
    Catalog c;
    for (int i = 0; i < 20'000; ++i) {
      std::string record = std::to_string(i);
      record.resize(static_cast<std::size_t>(80 + i % 40), static_cast<char>('a' + i % 26));
      c.source += record + "\r\n";
      if (record.size() >= 88) record[87] = 'G';
      if (record.size() > 100) record.resize(100);
      c.complete += record + "\r\n";
    }
    return c;
  }();
  return catalog;
}

// The limit in KiB.
class MemoryLimitTest : public ::testing::TestWithParam<long> {};

TEST_P(MemoryLimitTest, EndsAsTheProgramDoesAndGivesTheTerminalBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit any such limit";
#endif
  const long limit = GetParam() * 1024;
  ScratchDirectory dir;
  dir.Write("CAT.ORV", TestCatalog().source);
  PtyOptions options;
  options.workingDirectory = dir.path();
  options.addressSpaceLimit = limit;
  PtySession s({TypestikBinary()}, options);
  // Each answer once its question is asked, as long as the program runs.
  if (s.WaitForText(namePrompt)) {
    s.Type("CAT" + keys::Enter);
    if (s.WaitForText(letterPrompt)) s.Type("G" + keys::Enter);
  }
  const int status = s.WaitForExit(30s);
  const std::string& output = s.Output();
  SCOPED_TRACE(::testing::Message() << "limit " << GetParam() << " KiB, status " << status
                                    << ", screen:\n"
                                    << s.Screen());
  ASSERT_NE(status, -1) << "still running";
  EXPECT_LT(status, 128) << "ended by a signal";
  EXPECT_EQ(output.find("terminate called"), std::string::npos);
  EXPECT_TRUE(SameSettings(s.TerminalSettings(), s.SettingsBefore()))
      << "terminal settings not restored";
  const bool screenTaken = output.find("\x1b[6n") != std::string::npos;
  if (screenTaken) {
    const std::string givenBack = "\x1b[0m\x1b[r";
    EXPECT_NE(output.rfind(givenBack), std::string::npos) << "scroll region not given back";
  }
  switch (status) {
    case 0: {  // the dialogue's own end: "Finished", or the report of an error
      ASSERT_TRUE(screenTaken);
      bool reported = false;
      for (int row = 1; row <= 25; ++row) reported = reported || s.Row(row).starts_with("Error 7");
      EXPECT_TRUE(s.ScreenContains("Finished") || reported);
      if (s.ScreenContains("Finished") && !s.ScreenContains("UNABLE TO")) {
        EXPECT_TRUE(dir.Read("NEW.ORV") == TestCatalog().complete) << "NEW.ORV is not the result";
      }
      break;
    }
    case 1:  // too little memory to start: said before the terminal is taken
      EXPECT_FALSE(screenTaken);
      EXPECT_TRUE(s.ScreenContains("typestik: not enough memory to start"));
      break;
    case 127:  // the system could not even load the program
      EXPECT_FALSE(screenTaken);
      break;
    default:
      ADD_FAILURE() << "an exit status of no ending";
  }
}

// In KiB: fine steps across the band where the program is loaded but memory runs out at start,
// coarser ones up to limits that let every thread and buffer be made.
std::vector<long> Limits() {
  std::vector<long> limits;
  for (long kib = 4000; kib < 8000; kib += 40) limits.push_back(kib);
  for (long mib : {8, 9, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 64, 128}) limits.push_back(mib * 1024);
  return limits;
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoryLimitTest, ::testing::ValuesIn(Limits()));

}  // namespace
}  // namespace typestik::testing
