// The program flow on the in-memory PC screen, with real files in a scratch folder: the error
// trap's switches, the endings, the report, and what the screen shows at each of them.
#include "flow/program_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/memory_device.h"
#include "console/screen.h"
#include "core/termination.h"
#include "core/text_value.h"
#include "support/test_host.h"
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
  EXPECT_EQ(Read("NEW.ORV"), std::string(87, 'x') + "S" + std::string(12, 'x') + "\r\nshort\r\n");
  EXPECT_EQ(LiveTextCount(), liveTexts) << "texts left behind";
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
  EXPECT_EQ(Read("NEW.ORV"), "A\r\n");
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
  EXPECT_EQ(Read("NEW.ORV"), "");
}

TEST_F(ProgramFlowTest, MissingCatalogGoesStraightToFinished) {
  device.PushText("NO\r");
  Run();
  EXPECT_EQ(Row(17), "Finished");
  EXPECT_EQ(device.tones().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder / "NEW.ORV"));
}

TEST_F(ProgramFlowTest, AnAnswerThatFillsTheRowLeavesAnEmptyRowBelowIt) {
  device.PushText("NONE\r");  // 76 + 4 characters: the row is full
  Run();
  EXPECT_EQ(Row(16), namePrompt + "NONE");
  EXPECT_EQ(Row(17), "");
  EXPECT_EQ(Row(18), "Finished");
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
