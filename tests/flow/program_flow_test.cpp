// The program flow on the in-memory PC screen, with real files in a scratch folder: the error
// trap's switches, the endings, the report, and what the screen shows at each of them.
#include "flow/program_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "core/termination.h"
#include "core/text_value.h"
#include "support/memory_device.h"
#include "support/same_bytes.h"
#include "support/test_host.h"
#include "textfile/file_entry.h"
#include "textfile/file_table.h"

namespace typestik {
namespace {

const std::string namePrompt =
    "ENTER NAME OF EXISTING SOURCE CATALOG, WITHOUT EXTENSION (8 Letters, max) > ";
const std::string letterPrompt = "WHAT LETTER TO ADD AS LABEL? > ";

class ProgramFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testing::MakeScratchFolder("typestik-flow");
    previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    liveTexts = LiveTextCount();
  }

  void TearDown() override {
    SetTextStoreMemoryLimit(0);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
  }

  // Runs the whole program on `device` until it ends; every way of ending throws ProgramEnded.
  void Run() {
    bool ended = false;
    try {
      RunProgram(device);
    } catch (const ProgramEnded&) {
      ended = true;
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(device.hostGivenBack());
    SetTextStoreMemoryLimit(0);
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder / name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  std::string Row(int row) { return device.TrimmedRowText(row); }

  MemoryDevice device;
  std::filesystem::path folder, previous;
  int liveTexts = 0;
};

TEST_F(ProgramFlowTest, WholeRunOnThePcScreen) {
  Write("M.ORV", std::string(120, 'x') + "\r\n" + "short\r\n");
  device.PushText("m\rS\r");
  Run();
  EXPECT_EQ(device.RowText(1), "    " + std::string(76, ' '));
  EXPECT_EQ(Row(2), "Typestik, Version 3");
  EXPECT_EQ(device.RowText(4).substr(0, 78),
            "FULL Catalog: 'F' (Contains all types of Objects, supports 'Best ' Objects)   ");
  EXPECT_EQ(Row(15), "QUASAR Catalog: 'Q' (Contains Quasars)");
  EXPECT_EQ(Row(16), namePrompt + "m");
  EXPECT_EQ(Row(17), letterPrompt + "S");
  EXPECT_EQ(Row(18), "Working......");
  EXPECT_EQ(Row(19), "Finished");
  EXPECT_EQ(device.cursorRow(), 20);
  ASSERT_EQ(device.tones().size(), 1u);
  EXPECT_EQ(device.tones()[0].divisor, 1492);
  EXPECT_SAME_BYTES(std::string(87, 'x') + "S" + std::string(12, 'x') + "\r\nshort\r\n",
                    Read("NEW.ORV"));
  EXPECT_EQ(LiveTextCount(), liveTexts) << "texts left behind";
}

// The end, in every run of a process that runs the program again and again: the ending's tone is
// let finish while the files are still open, the files are closed, and only then is the display
// given back.
TEST_F(ProgramFlowTest, TheEndLetsTheToneFinishThenClosesTheFilesThenGivesTheDisplayBack) {
  Write("M.ORV", "A\r\n");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    MemoryDevice screen;
    screen.PushText("M\rS\r");
    std::vector<std::string> steps;
    screen.onEndStep = [&](std::string_view step) {
      steps.push_back(std::string(step) +
                      (fileTable != nullptr ? ", files open" : ", files closed") +
                      (screen.ToneSounding() ? ", tone sounding" : ""));
    };
    EXPECT_THROW(RunProgram(screen), ProgramEnded);
    EXPECT_EQ(screen.TrimmedRowText(19), "Finished");
    EXPECT_EQ(steps, (std::vector<std::string>{"silenced, files open", "given back, files closed"}));
  }
}

TEST_F(ProgramFlowTest, ErrorBeforeAnyTrapIsReportedWithItsLocation) {
  SetTextStoreMemoryLimit(1);  // the first start line cannot be made
  Run();
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(2), "Error 7 at pgm-ctr: 1");
  EXPECT_EQ(device.cursorRow(), 2);
  EXPECT_EQ(device.cursorColumn(), 22);  // no line end after the report
  EXPECT_TRUE(device.tones().empty());
}

TEST_F(ProgramFlowTest, ErrorInTheEndingAfterTheEndOfTheCatalogRunsTheEndingAgainThenReports) {
  Write("M.ORV", "A\r\n");
  device.PushText("M\rS\r");
  device.RefuseToneQueue(true);  // the ending's beep fails with error 7, twice
  Run();
  EXPECT_EQ(Row(18), "Working......");
  EXPECT_EQ(Row(19), "");
  EXPECT_EQ(Row(20), "Error 7 at pgm-ctr: 25");
  EXPECT_FALSE(device.RowText(21).find("Finished") != std::string::npos);
  EXPECT_SAME_BYTES("A\r\n", Read("NEW.ORV"));
}

TEST_F(ProgramFlowTest, ErrorInTheLetterDialogueEndsInTheWriteFailureEnding) {
  Write("M.ORV", "A\r\n");
  device.PushText("M\rZ\r");  // refused: its beep fails, and so does the ending's
  device.RefuseToneQueue(true);
  Run();
  EXPECT_EQ(Row(17), letterPrompt + "Z");
  EXPECT_EQ(Row(18), "UNABLE TO WRITE TO CATALOG NEW.ORV");
  EXPECT_EQ(Row(19), "");
  EXPECT_EQ(Row(20), "Error 7 at pgm-ctr: 25");
  EXPECT_SAME_BYTES("", Read("NEW.ORV"));
}

// NEW.ORV keeps its bytes until a letter has been accepted: whatever ends the run before that
// leaves it as it was. The letter accepted, the pass empties it and writes the new catalog.
TEST_F(ProgramFlowTest, AnExistingNewCatalogIsKeptUntilALetterIsAccepted) {
  const std::string old = "the last run's catalog\r\n";
  const struct {
    const char* what;
    std::string keys;
    bool breakAfter;    // Ctrl+Break once the keys are typed
    bool refuseTones;   // every beep fails: the first refusal ends in the write-failure ending
    std::string newCatalog;
  } cases[] = {
      {"stop at the letter prompt", "CAT\r", true, false, old},
      {"refusals, then a stop", "CAT\rx\rXY\r\r", true, false, old},
      {"refusals, then the keys run out", "CAT\rq\r", false, false, old},
      {"an error in the letter dialogue", "CAT\rq\r", false, true, old},
      {"an accepted letter", "CAT\rQ\r", false, false, "A\r\n"},
  };
  for (const auto& c : cases) {
    Write("CAT.ORV", "A\r\n");
    Write("NEW.ORV", old);
    device = MemoryDevice();
    device.PushText(c.keys);
    if (c.breakAfter) device.PushBreak();
    device.RefuseToneQueue(c.refuseTones);
    Run();
    EXPECT_SAME_BYTES(c.newCatalog, Read("NEW.ORV")) << c.what;
    EXPECT_SAME_BYTES("A\r\n", Read("CAT.ORV")) << c.what;
  }
}

TEST_F(ProgramFlowTest, MissingCatalogIsNamedBeforeFinished) {
  Write("NEW.ORV", "keep me\r\n");
  device.PushText("NO\r");
  Run();
  EXPECT_EQ(Row(17), "UNABLE TO OPEN CATALOG NO.ORV");
  EXPECT_EQ(Row(18), "Finished");
  EXPECT_EQ(device.cursorRow(), 19);
  EXPECT_EQ(device.tones().size(), 1u);
  EXPECT_SAME_BYTES("keep me\r\n", Read("NEW.ORV"));
}

TEST_F(ProgramFlowTest, EveryFailureOfTheSourceOpenIsNamed) {
  std::filesystem::create_directory(folder / "DIR.ORV");
  const std::pair<std::string, std::string> cases[] = {
      {"DIR", "DIR.ORV"},                   // a directory
      {"A*B", "A*B.ORV"},                   // a bad name
      {"A:M", "A:M.ORV"},                   // a drive letter
      {"X/C", "X/C.ORV"},                   // a missing folder
      {"LPT1:", "LPT1:.ORV"},               // a device that cannot be read
      {"", ".ORV"},                         // nothing typed
  };
  for (const auto& [typed, shown] : cases) {
    device = MemoryDevice();
    device.PushText(typed + "\r");
    Run();
    int row = 17;  // below the prompt, which a long answer wraps onto row 17
    if (Row(row) != "UNABLE TO OPEN CATALOG " + shown) ++row;
    EXPECT_EQ(Row(row), "UNABLE TO OPEN CATALOG " + shown) << typed;
    EXPECT_EQ(Row(row + 1), "Finished") << typed;
    EXPECT_EQ(device.tones().size(), 1u) << typed;
    EXPECT_FALSE(std::filesystem::exists(folder / "NEW.ORV")) << typed;
  }
}

TEST_F(ProgramFlowTest, MissingCatalogOnTheFortyColumnScreen) {
  MemoryScreenSetup setup;
  setup.mode = textMode40;
  device = MemoryDevice(setup);
  device.PushText("MESIER\r");
  Run();
  // The start lines and the prompt wrap at 40; the failure line begins on a row of its own.
  int row = 1;
  while (row < 24 && Row(row) != "UNABLE TO OPEN CATALOG MESIER.ORV") ++row;
  ASSERT_LT(row, 24) << "no failure line";
  EXPECT_EQ(Row(row + 1), "Finished");
  EXPECT_EQ(device.cursorRow(), row + 2);
  EXPECT_EQ(device.tones().size(), 1u);
}

TEST_F(ProgramFlowTest, APathTooLongForTheRestOfTheRowGoesOnARowOfItsOwn) {
  const std::string name(70, 'Q');  // 74 characters with ".ORV": they fit a row, not its rest
  device.PushText(name + "\r");
  Run();
  int row = 16;
  while (row < 24 && Row(row) != "UNABLE TO OPEN CATALOG") ++row;
  ASSERT_LT(row, 23) << "no failure line";
  EXPECT_EQ(Row(row + 1), name + ".ORV");
  EXPECT_EQ(Row(row + 2), "Finished");
}

TEST_F(ProgramFlowTest, APathTooLongForAnyRowWrapsFromTheMessage) {
  const std::string name(100, 'Q');  // 104 characters: longer than a row, so they simply wrap
  device.PushText(name + "\r");
  Run();
  const std::string line = "UNABLE TO OPEN CATALOG " + name + ".ORV";
  int row = 16;
  while (row < 24 && Row(row) != line.substr(0, 80)) ++row;
  ASSERT_LT(row, 22) << "no failure line";
  EXPECT_EQ(Row(row + 1), line.substr(80));
  EXPECT_EQ(Row(row + 2), "Finished");
}

TEST_F(ProgramFlowTest, APathTooLongForAnyRowOnTheFortyColumnScreen) {
  MemoryScreenSetup setup;
  setup.mode = textMode40;
  device = MemoryDevice(setup);
  const std::string name(35, 'Q');  // 39 characters with ".ORV": a row of their own
  device.PushText(name + "\r");
  Run();
  int row = 1;
  while (row < 24 && Row(row) != "UNABLE TO OPEN CATALOG") ++row;
  ASSERT_LT(row, 22) << "no failure line";
  EXPECT_EQ(Row(row + 1), name + ".ORV");
  EXPECT_EQ(Row(row + 2), "Finished");
}

TEST_F(ProgramFlowTest, AnAnswerThatFillsTheRowLeavesAnEmptyRowBelowIt) {
  device.PushText("NONE\r");  // 76 + 4 characters: the row is full
  Run();
  EXPECT_EQ(Row(16), namePrompt + "NONE");
  EXPECT_EQ(Row(17), "");
  EXPECT_EQ(Row(18), "UNABLE TO OPEN CATALOG NONE.ORV");
  EXPECT_EQ(Row(19), "Finished");
}

TEST_F(ProgramFlowTest, StopAtTheNamePromptEndsWithoutAMessage) {
  device.PushText("AB");
  device.PushBreak();
  Run();
  EXPECT_EQ(Row(16), namePrompt + "AB");
  EXPECT_EQ(Row(17), "");
  EXPECT_TRUE(device.tones().empty());
  EXPECT_EQ(device.emptyQueueStops(), 0);
}

TEST_F(ProgramFlowTest, RefusalsBeepOnceEachAndAskAgain) {
  Write("M.ORV", "A\r\n");
  device.PushText("M\r\rFF\rf\rR\r");
  Run();
  // Two rows more than the window holds: everything has scrolled up by two.
  EXPECT_EQ(Row(14), namePrompt + "M");
  EXPECT_EQ(Row(15), "WHAT LETTER TO ADD AS LABEL? >");  // the row without its blanks
  EXPECT_EQ(Row(16), "MUST BE A SINGLE LETTER!");
  EXPECT_EQ(Row(17), letterPrompt + "FF");
  EXPECT_EQ(Row(18), "MUST BE A SINGLE LETTER!");
  EXPECT_EQ(Row(19), letterPrompt + "f");
  EXPECT_EQ(Row(20), "INVALID SELECTION!");
  EXPECT_EQ(Row(21), letterPrompt + "R");
  EXPECT_EQ(Row(22), "Working......");
  EXPECT_EQ(Row(23), "Finished");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(device.tones().size(), 4u);
}

}  // namespace
}  // namespace typestik
