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
#include "support/case_names.h"
#include "support/expected_program.h"
#include "support/memory_device.h"
#include "support/same_bytes.h"
#include "support/scratch_folder.h"
#include "textfile/file_entry.h"
#include "textfile/file_table.h"

namespace typestik {
namespace {

using expected::letterPrompt;
using expected::namePrompt;
using expected::TrimmedRight;
using test_support::PrintTo;  // cases print as their names

class ProgramFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { liveTexts = LiveTextCount(); }
  void TearDown() override { SetTextStoreMemoryLimit(0); }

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

  std::string Row(int row) { return device.TrimmedRowText(row); }

  testing::ScratchFolder folder{"typestik-flow"};
  MemoryDevice device;
  int liveTexts = 0;
};

TEST_F(ProgramFlowTest, WholeRunOnThePcScreen) {
  folder.Write("M.ORV", std::string(120, 'x') + "\r\n" + "short\r\n");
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
                    folder.Read("NEW.ORV"));
  EXPECT_EQ(LiveTextCount(), liveTexts) << "texts left behind";
}

// The end, in every run of a process that runs the program again and again: the ending's tone is
// let finish while the files are still open, the files are closed, and only then is the display
// given back.
TEST_F(ProgramFlowTest, TheEndLetsTheToneFinishThenClosesTheFilesThenGivesTheDisplayBack) {
  folder.Write("M.ORV", "A\r\n");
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
  folder.Write("M.ORV", "A\r\n");
  device.PushText("M\rS\r");
  device.RefuseToneQueue(true);  // the ending's beep fails with error 7, twice
  Run();
  EXPECT_EQ(Row(18), "Working......");
  EXPECT_EQ(Row(19), "");
  EXPECT_EQ(Row(20), "Error 7 at pgm-ctr: 25");
  EXPECT_LACKS(device.RowText(21), "Finished");
  EXPECT_SAME_BYTES("A\r\n", folder.Read("NEW.ORV"));
}

TEST_F(ProgramFlowTest, ErrorInTheLetterDialogueEndsInTheWriteFailureEnding) {
  folder.Write("M.ORV", "A\r\n");
  device.PushText("M\rZ\r");  // refused: its beep fails, and so does the ending's
  device.RefuseToneQueue(true);
  Run();
  EXPECT_EQ(Row(17), letterPrompt + "Z");
  EXPECT_EQ(Row(18), "UNABLE TO WRITE TO CATALOG NEW.ORV");
  EXPECT_EQ(Row(19), "");
  EXPECT_EQ(Row(20), "Error 7 at pgm-ctr: 25");
  EXPECT_SAME_BYTES("", folder.Read("NEW.ORV"));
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
    folder.Write("CAT.ORV", "A\r\n");
    folder.Write("NEW.ORV", old);
    device = MemoryDevice();
    device.PushText(c.keys);
    if (c.breakAfter) device.PushBreak();
    device.RefuseToneQueue(c.refuseTones);
    Run();
    EXPECT_SAME_BYTES(c.newCatalog, folder.Read("NEW.ORV")) << c.what;
    EXPECT_SAME_BYTES("A\r\n", folder.Read("CAT.ORV")) << c.what;
  }
}

TEST_F(ProgramFlowTest, MissingCatalogIsNamedBeforeFinished) {
  folder.Write("NEW.ORV", "keep me\r\n");
  device.PushText("NO\r");
  Run();
  EXPECT_EQ(Row(17), "UNABLE TO OPEN CATALOG NO.ORV");
  EXPECT_EQ(Row(18), "Finished");
  EXPECT_EQ(device.cursorRow(), 19);
  EXPECT_EQ(device.tones().size(), 1u);
  EXPECT_SAME_BYTES("keep me\r\n", folder.Read("NEW.ORV"));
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

// The failure line of a missing catalog on either screen width: after the start lines and the
// prompt, which wrap at 40 columns too, the line begins on a row of its own; a path that does not
// fit the rest of that row goes on a row of its own below the message, and one longer than any
// row simply wraps from the message. "Finished" follows on the next row, the cursor below it.
struct FailureLineCase {
  const char* name;
  std::uint8_t mode;
  std::string typed;
  int row;                        // where the failure line begins
  std::vector<std::string> rows;  // from there to "Finished"
};

const std::string longName(70, 'Q');     // 74 characters with ".ORV": they fit a row, not its rest
const std::string longerName(100, 'Q');  // 104 characters: longer than a row, so they simply wrap
const std::string fortyName(35, 'Q');    // 39 characters with ".ORV": a row of their own at 40
const FailureLineCase failureLineCases[] = {
    {"forty_columns", textMode40, "MESIER", 22, {"UNABLE TO OPEN CATALOG MESIER.ORV", "Finished"}},
    {"path_too_long_for_the_rest_of_the_row", textMode80, longName, 18,
     {"UNABLE TO OPEN CATALOG", longName + ".ORV", "Finished"}},
    {"path_too_long_for_any_row", textMode80, longerName, 19,
     {("UNABLE TO OPEN CATALOG " + longerName + ".ORV").substr(0, 80),
      ("UNABLE TO OPEN CATALOG " + longerName + ".ORV").substr(80), "Finished"}},
    {"path_too_long_for_any_row_at_forty_columns", textMode40, fortyName, 21,
     {"UNABLE TO OPEN CATALOG", fortyName + ".ORV", "Finished"}},
};

class FailureLineTest : public ProgramFlowTest,
                        public ::testing::WithParamInterface<FailureLineCase> {};

TEST_P(FailureLineTest, BeginsOnARowOfItsOwnAndFinishedFollows) {
  const FailureLineCase& c = GetParam();
  MemoryScreenSetup setup;
  setup.mode = c.mode;
  device = MemoryDevice(setup);
  device.PushText(c.typed + "\r");
  Run();
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const int row = c.row + static_cast<int>(i);
    EXPECT_EQ(Row(row), c.rows[i]) << "row " << row;
  }
  EXPECT_EQ(device.cursorRow(), c.row + static_cast<int>(c.rows.size()));
  EXPECT_EQ(device.tones().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Screens, FailureLineTest, ::testing::ValuesIn(failureLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
  folder.Write("M.ORV", "A\r\n");
  device.PushText("M\r\rFF\rf\rR\r");
  Run();
  // Two rows more than the window holds: everything has scrolled up by two.
  EXPECT_EQ(Row(14), namePrompt + "M");
  EXPECT_EQ(Row(15), TrimmedRight(letterPrompt));  // the row without its blanks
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
