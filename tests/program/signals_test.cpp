// The whole program stopped at every stage, on an 80x25 pseudo-terminal: by the stop key (Ctrl+\)
// and by SIGINT, SIGTERM and SIGHUP, which all stand for Ctrl+Break; killed by SIGKILL during the
// pass; and hit by a crash signal. Each stage is one test with the table of ways to stop.
//
// A stop is acted on at the next text shown, key wait or program start: at a prompt the program
// ends at once; during a beep it ends at the message after the beep, which is never shown; during
// the pass the pass runs on to its end, the ending's beep sounds, and "Finished" is not shown.
// Every stop ends with status 0 and gives the terminal back as it was (after SIGHUP the terminal
// counts as gone, so only the status and the files are judged).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/expected_program.h"
#include "support/posix/pty_session.h"
#include "support/same_bytes.h"
#include "support/posix/terminal_settings.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

const std::string oldNewCatalog = "an older NEW.ORV\r\n";

struct WayToStop {
  const char* name;
  int signal;  // 0: the stop key typed at the terminal
};

constexpr WayToStop waysToStop[] = {
    {"Ctrl+\\", 0},
    {"SIGINT", SIGINT},
    {"SIGTERM", SIGTERM},
    {"SIGHUP", SIGHUP},
};

void Stop(PtySession& s, const WayToStop& way) {
  if (way.signal == 0) {
    s.Type(keys::CtrlBackslash);
  } else {
    s.Signal(way.signal);
  }
}

std::string Record(int number) {
  std::string record = std::to_string(number);
  const int length = 70 + number % 50;  // below the label column, at it, and past the cut
  while (static_cast<int>(record.size()) < length) {
    record += static_cast<char>('A' + (number + static_cast<int>(record.size())) % 26);
  }
  return record;
}

struct Catalog {
  std::string source;
  std::string complete;  // NEW.ORV after the whole pass
};

Catalog MakeCatalog(int records, char label) {
  Catalog catalog;
  catalog.source.reserve(static_cast<std::size_t>(records) * 100);
  catalog.complete.reserve(static_cast<std::size_t>(records) * 100);
  for (int i = 0; i < records; ++i) {
    std::string record = Record(i);
    catalog.source += record + "\r\n";
    catalog.complete += expected::Stamped(record, label);
  }
  return catalog;
}

// Big enough that the pass takes a moment, so that a stop sent once "Working......" is shown
// lands while it runs (or, at the latest, during the ending's beep).
const Catalog& BigCatalog() {
  static const Catalog catalog = MakeCatalog(400'000, 'G');
  return catalog;
}

class SignalsTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtySession> Start(PtyOptions options = {}) {
    options.workingDirectory = dir.path();
    return std::make_unique<PtySession>(std::vector<std::string>{TypestikBinary()}, options);
  }

  static void AnswerName(PtySession& s, const std::string& name) {
    ASSERT_TRUE(s.WaitForText(namePrompt)) << s.Screen();
    s.Type(name + keys::Enter);
  }

  static void Answer(PtySession& s, const std::string& name, const std::string& letter) {
    AnswerName(s, name);
    ASSERT_TRUE(s.WaitForText(letterPrompt)) << s.Screen();
    s.Type(letter + keys::Enter);
  }

  // The last bytes written reset the scroll region and show the cursor at the console's cursor,
  // or at the start of the next row when the console's cursor is not at column 1, so that the
  // shell's prompt begins a line of its own.
  static void ExpectTerminalGivenBack(PtySession& s) {
    static const std::regex givenBack("\x1b\\[0m\x1b\\[r\x1b\\[[0-9]+;[0-9]+H(\r\n)?\x1b\\[\\?25h$");
    const std::string& output = s.Output();
    EXPECT_TRUE(std::regex_search(output, givenBack))
        << "the output ends with "
        << ::testing::PrintToString(
               output.substr(output.size() - std::min<std::size_t>(output.size(), 40)));
    EXPECT_TRUE(s.CursorVisible());
    EXPECT_EQ(s.CursorColumn(), 1);
  }

  // Waits for the next bell, up to a generous limit; false when none came.
  static bool WaitForBell(PtySession& s, int bells) {
    return s.WaitUntil("bell " + std::to_string(bells), [&] { return s.BellCount() >= bells || s.Exited(); }, 60s) &&
           s.BellCount() >= bells;
  }

  // What every stop must give: status 0, the terminal as it was, no "Finished".
  static void ExpectStopped(PtySession& s, const WayToStop& way) {
    EXPECT_EQ(s.WaitForExit(60s), 0) << way.name << "\n" << s.Screen();
    if (way.signal != SIGHUP) {
      EXPECT_TRUE(SameSettings(s.TerminalSettings(), s.SettingsBefore()))
          << way.name << ": terminal settings not restored";
      ExpectTerminalGivenBack(s);
    }
    EXPECT_FALSE(s.ScreenContains("Finished")) << way.name << "\n" << s.Screen();
  }

  ScratchDirectory dir;
};

TEST_F(SignalsTest, StopAtTheNamePrompt) {
  for (const WayToStop& way : waysToStop) {
    SCOPED_TRACE(way.name);
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(namePrompt)) << s->Screen();
    s->Type("HALF");
    ASSERT_TRUE(s->WaitForText(namePrompt + "HALF"));
    Stop(*s, way);
    ExpectStopped(*s, way);
    if (way.signal != SIGHUP) {
      EXPECT_EQ(s->Row(16), namePrompt + "HALF");
    }
    EXPECT_EQ(s->BellCount(), 0);
    EXPECT_FALSE(dir.Exists("NEW.ORV"));
  }
}

TEST_F(SignalsTest, StopAtTheLetterPromptLeavesTheNewCatalogAsItWas) {
  for (const WayToStop& way : waysToStop) {
    SCOPED_TRACE(way.name);
    dir.Write("CAT.ORV", "A\r\n");
    dir.Write("NEW.ORV", oldNewCatalog);
    auto s = Start();
    AnswerName(*s, "CAT");
    ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
    Stop(*s, way);
    ExpectStopped(*s, way);
    if (way.signal != SIGHUP) {  // the cursor on the row below the one the answer would have begun
      EXPECT_EQ(s->CursorRow(), 18);
      EXPECT_EQ(s->CursorColumn(), 1);
    }
    EXPECT_EQ(s->BellCount(), 0);
    EXPECT_SAME_BYTES(oldNewCatalog, dir.Read("NEW.ORV"));  // the last run's result is not lost
    EXPECT_SAME_BYTES("A\r\n", dir.Read("CAT.ORV"));
  }
}

// The stop arrives while the beep before a refusal waits; the refusal's message is the next text
// shown, so it never appears.
TEST_F(SignalsTest, StopDuringARefusalBeepShowsNoMessage) {
  struct Refusal {
    std::string answer, message;
  };
  const Refusal refusals[] = {{"X", "INVALID SELECTION!"}, {"XY", "MUST BE A SINGLE LETTER!"}};
  for (const Refusal& refusal : refusals) {
    for (const WayToStop& way : waysToStop) {
      SCOPED_TRACE(std::string(way.name) + ", answer " + refusal.answer);
      dir.Write("CAT.ORV", "A\r\n");
      auto s = Start();
      Answer(*s, "CAT", refusal.answer);
      ASSERT_TRUE(WaitForBell(*s, 1)) << s->Screen();
      ASSERT_FALSE(s->ScreenContains(refusal.message)) << "the beep's wait was already over";
      Stop(*s, way);
      ExpectStopped(*s, way);
      EXPECT_FALSE(s->ScreenContains(refusal.message)) << s->Screen();
      EXPECT_EQ(s->BellCount(), 1);
      EXPECT_SAME_BYTES("", dir.Read("NEW.ORV"));
    }
  }
}

// The source catalog of a pass: its own file, or NEW.ORV itself, which the new catalog then
// replaces only once it is complete.
struct PassSource {
  const char* typed;
  const char* file;
};
constexpr PassSource passSources[] = {{"BIG", "BIG.ORV"}, {"new", "NEW.ORV"}};

// The files beside the source that the pass may be writing: NEW.ORV, or the file that is to
// replace it.
std::vector<std::string> NewCatalogFiles(const ScratchDirectory& dir, const PassSource& source) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("NEW.ORV") && name != source.file) files.push_back(name);
  }
  return files;
}

// The pass runs on to its end, the ending's beep sounds, and the program ends at "Finished".
TEST_F(SignalsTest, StopDuringThePassLetsItFinishTheNewCatalog) {
  const Catalog& catalog = BigCatalog();
  for (const PassSource& source : passSources) {
    for (const WayToStop& way : waysToStop) {
      SCOPED_TRACE(std::string(way.name) + ", source " + source.file);
      dir.Write(source.file, catalog.source);
      if (std::string(source.file) != "NEW.ORV") dir.Write("NEW.ORV", oldNewCatalog);
      auto s = Start();
      Answer(*s, source.typed, "G");
      ASSERT_TRUE(s->WaitForText("Working......", 30s)) << s->Screen();
      Stop(*s, way);
      ExpectStopped(*s, way);
      EXPECT_EQ(s->BellCount(), 1);
      EXPECT_SAME_BYTES(catalog.complete, dir.Read("NEW.ORV"));
      if (std::string(source.file) != "NEW.ORV") {
        EXPECT_SAME_BYTES(catalog.source, dir.Read(source.file))
            << "the source catalog was changed";
      }
      EXPECT_EQ(NewCatalogFiles(dir, {"", "NEW.ORV"}), std::vector<std::string>{})
          << "files left beside NEW.ORV";
    }
  }
}

// A pass that fails after the stop: the failure line is the next text shown, so the program ends
// there without a word; a stop that comes later lands in the ending's beep, after the line.
TEST_F(SignalsTest, StopDuringAPassThatFailsEndsAtTheFailureLine) {
  const Catalog& catalog = BigCatalog();
  const std::size_t room = catalog.complete.size() - 4096;
  for (const WayToStop& way : waysToStop) {
    SCOPED_TRACE(way.name);
    dir.Write("BIG.ORV", catalog.source);
    PtyOptions options;
    options.fileSizeLimit = static_cast<long>(room);
    auto s = Start(options);
    Answer(*s, "BIG", "G");
    ASSERT_TRUE(s->WaitForText("Working......", 30s)) << s->Screen();
    Stop(*s, way);
    ExpectStopped(*s, way);
    const bool lineShown = s->ScreenContains("UNABLE TO WRITE TO CATALOG NEW.ORV");
    EXPECT_EQ(s->BellCount(), lineShown ? 1 : 0);
    EXPECT_SAME_BYTES(catalog.complete.substr(0, room), dir.Read("NEW.ORV"))
        << "NEW.ORV has " << dir.Read("NEW.ORV").size() << " bytes, the disk " << room;
  }
}

// A stop once the pass has begun, and then a write that fails (a disk full after one byte; the
// first write held until the stop is in): the stop is seen during the pass, or at the latest by the
// ending's first check point, so the ending shows nothing and sounds nothing. The stop key is read
// from the terminal meanwhile, as a stop signal is seen at once.
TEST_F(SignalsTest, AStopBeforeAWriteFailsInThePassEndsItWithoutAWord) {
  const Catalog& catalog = BigCatalog();
  dir.Write("BIG.ORV", catalog.source);
  for (const WayToStop& way : waysToStop) {
    SCOPED_TRACE(way.name);
    std::filesystem::remove(dir.File("release"));
    PtyOptions options;
    options.fileSizeLimit = 1;
    options.environment = {{"LD_PRELOAD", TYPESTIK_SYSTEM_CALL_SHIM},
                           {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                           {"TYPESTIK_SHIM_FILE", "NEW.ORV"},
                           {"TYPESTIK_SHIM_HOLD_AT_WRITE", dir.File("release")}};
    auto s = Start(options);
    Answer(*s, "BIG", "G");
    ASSERT_TRUE(s->WaitForText("Working......", 30s)) << s->Screen();
    Stop(*s, way);
    if (way.signal != 0) {
      ASSERT_TRUE(s->WaitForSignalTaken(way.signal));
    } else {
      // Nothing outside the program shows that it has taken the key (read, or waiting in its
      // terminal's input for the ending's first check point) before the write is let go: a
      // pause stands for it.
      s->Pump(200ms);
    }
    dir.Write("release", "");
    ExpectStopped(*s, way);
    EXPECT_FALSE(s->ScreenContains("UNABLE TO WRITE")) << s->Screen();
    EXPECT_EQ(s->BellCount(), 0);
    EXPECT_LE(dir.Read("NEW.ORV").size(), 1u);
  }
}

// The stop arrives during the beep of each ending: what the ending showed before the beep stays,
// and "Finished" is never shown.
TEST_F(SignalsTest, StopDuringTheEndingBeepSuppressesFinished) {
  const std::string good = Record(90) + "\r\n";
  const std::string stamped = expected::Stamped(Record(90), 'L');
  std::string large, largeStamped;
  for (int i = 0; i < 200; ++i) {
    large += good;
    largeStamped += stamped;
  }
  struct Ending {
    const char* name;
    std::string source;
    long fileSizeLimit;
    std::string line;  // shown before the beep; empty for the normal ending
    std::string newCatalog;
  };
  const Ending endings[] = {
      {"the normal end", good + good, 0, "", stamped + stamped},
      {"the write-failure ending", large, 1000, "UNABLE TO WRITE TO CATALOG NEW.ORV", ""},
      {"the read-failure ending", good + std::string(32751, 'x') + "\r\n" + good, 0,
       "UNABLE TO READ CATALOG CAT.ORV", stamped},
  };
  for (const Ending& ending : endings) {
    for (const WayToStop& way : waysToStop) {
      SCOPED_TRACE(std::string(way.name) + " during " + ending.name);
      dir.Write("CAT.ORV", ending.source);
      PtyOptions options;
      options.fileSizeLimit = ending.fileSizeLimit;
      auto s = Start(options);
      Answer(*s, "CAT", "L");
      ASSERT_TRUE(s->WaitForText("Working......")) << s->Screen();
      ASSERT_TRUE(WaitForBell(*s, 1)) << s->Screen();
      Stop(*s, way);
      ExpectStopped(*s, way);
      EXPECT_EQ(s->BellCount(), 1);
      if (!ending.line.empty() && way.signal != SIGHUP) {
        EXPECT_TRUE(s->ScreenContains(ending.line)) << s->Screen();
      }
      if (ending.fileSizeLimit > 0) {
        EXPECT_SAME_BYTES(largeStamped.substr(0, 1000), dir.Read("NEW.ORV"));
      } else {
        EXPECT_SAME_BYTES(ending.newCatalog, dir.Read("NEW.ORV"));
      }
      EXPECT_SAME_BYTES(ending.source, dir.Read("CAT.ORV"));
    }
  }
}

TEST_F(SignalsTest, KillDuringThePassLeavesTheSourceAlone) {
  const Catalog& catalog = BigCatalog();
  for (const PassSource& source : passSources) {
    SCOPED_TRACE(std::string("source ") + source.file);
    for (const std::string& name : NewCatalogFiles(dir, {"", ""})) {
      std::filesystem::remove(dir.File(name));
    }
    dir.Write(source.file, catalog.source);
    auto s = Start();
    Answer(*s, source.typed, "G");
    ASSERT_TRUE(s->WaitForText("Working......", 30s)) << s->Screen();
    // Once a new catalog grows, the pass is writing it.
    const auto writing = [&] {
      for (const std::string& name : NewCatalogFiles(dir, source)) {
        std::error_code ignored;
        if (std::filesystem::file_size(dir.File(name), ignored) > 0) return true;
      }
      return false;
    };
    EXPECT_TRUE(s->WaitUntil("a new catalog growing", [&] { return writing() || s->Exited(); }, 30s));
    s->Signal(SIGKILL);
    EXPECT_EQ(s->WaitForExit(60s), 128 + SIGKILL);
    EXPECT_SAME_BYTES(catalog.source, dir.Read(source.file)) << "the source catalog was changed";
    for (const std::string& name : NewCatalogFiles(dir, source)) {
      const std::string written = dir.Read(name);
      EXPECT_SAME_BYTES(catalog.complete.substr(0, written.size()), written)
          << name << " (" << written.size() << " bytes) is not a prefix of the result";
    }
  }
}

// A crash signal gives the terminal back before the process dies of it: the settings, the scroll
// region and a visible cursor at the console's cursor.
TEST_F(SignalsTest, CrashSignalRestoresTheTerminalBeforeDying) {
  const Catalog& catalog = BigCatalog();
  dir.Write("BIG.ORV", catalog.source);
  struct Stage {
    const char* name;
    bool pass;  // at the letter prompt, or once the pass runs
  };
  const Stage stages[] = {{"at the letter prompt", false}, {"during the pass", true}};
  for (const Stage& stage : stages) {
    for (const int crash : {SIGSEGV, SIGABRT, SIGXCPU}) {
      SCOPED_TRACE(std::string(strsignal(crash)) + " " + stage.name);
      PtyOptions options;
      // A sanitizer build would report the signal itself and exit instead of dying of it.
      options.environment["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0";
      options.environment["TSAN_OPTIONS"] = "handle_segv=0:handle_abort=0";
      auto s = Start(options);
      AnswerName(*s, "BIG");
      ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
      if (stage.pass) {
        s->Type("G" + keys::Enter);
        ASSERT_TRUE(s->WaitForText("Working......", 30s)) << s->Screen();
      }
      s->Signal(crash);
      EXPECT_EQ(s->WaitForExit(60s), 128 + crash) << s->Screen();
      EXPECT_TRUE(SameSettings(s->TerminalSettings(), s->SettingsBefore()))
          << "terminal settings not restored";
      ExpectTerminalGivenBack(*s);
      EXPECT_SAME_BYTES(catalog.source, dir.Read("BIG.ORV")) << "the source catalog was changed";
    }
  }
}

// The names in the scratch directory.
std::vector<std::string> Names(const ScratchDirectory& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A crash while the new catalog is written beside its own source (NEW.ORV given as the source)
// removes that temporary file, at the letter prompt (it is made by the open) and during the pass;
// NEW.ORV stays as it was.
TEST_F(SignalsTest, ACrashDuringASameFilePassRemovesTheTemporaryFile) {
  const Catalog& catalog = BigCatalog();
  for (const bool pass : {false, true}) {
    for (const int crash : {SIGSEGV, SIGXCPU}) {
      SCOPED_TRACE(std::string(strsignal(crash)) + (pass ? " during the pass" : " at the letter prompt"));
      dir.Write("NEW.ORV", catalog.source);
      PtyOptions options;
      options.environment["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0";
      auto s = Start(options);
      AnswerName(*s, "NEW");
      ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
      EXPECT_EQ(Names(dir).size(), 2u) << "no temporary file beside NEW.ORV";
      if (pass) {
        s->Type("G" + keys::Enter);
        ASSERT_TRUE(s->WaitForText("Working......", 30s)) << s->Screen();
      }
      s->Signal(crash);
      EXPECT_EQ(s->WaitForExit(60s), 128 + crash) << s->Screen();
      EXPECT_EQ(Names(dir), std::vector<std::string>{"NEW.ORV"});
      EXPECT_SAME_BYTES(catalog.source, dir.Read("NEW.ORV")) << "NEW.ORV was changed";
    }
  }
}

// Every other signal whose default action ends the process gives the terminal back first, then
// ends it by its default action.
TEST_F(SignalsTest, EveryFatalSignalGivesTheTerminalBackBeforeItsDefaultAction) {
  dir.Write("CAT.ORV", "a record\r\n");
  const int fatal[] = {SIGXCPU, SIGSYS,  SIGTRAP,  SIGALRM,   SIGUSR1,       SIGUSR2,       SIGPROF,
                       SIGVTALRM, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN + 1, SIGRTMAX};
  for (const int signal : fatal) {
    SCOPED_TRACE(std::to_string(signal) + " " + strsignal(signal));
    auto s = Start();
    AnswerName(*s, "CAT");
    ASSERT_TRUE(s->WaitForText(letterPrompt)) << s->Screen();
    s->Signal(signal);
    EXPECT_EQ(s->WaitForExit(20s), 128 + signal) << s->Screen();
    EXPECT_TRUE(SameSettings(s->TerminalSettings(), s->SettingsBefore())) << "terminal settings not restored";
    ExpectTerminalGivenBack(*s);
  }
}

}  // namespace
}  // namespace typestik::testing
