// Reading lines and testing for the end of the data: the catalog format's byte rules at every
// place relative to the loads, and the errors. FIFOs and the system's devices are in
// posix/line_read_test.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "read_steps.h"
#include "support/case_names.h"
#include "support/file_layer_mode.h"
#include "support/same_bytes.h"

namespace typestik::testing {
namespace {

using test_support::PrintTo;  // cases print as their names

// The steps of a case run in order on one open file, so a step begins where the one before it left
// the reading. A new case needs a name that still differs from the others after its blanks and
// commas have become underscores, since it becomes part of a test's name.
struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<Step> steps;
};

// Lines of 0 to 3 bytes, CR LF and lone CR: many lines to a load.
std::string ManyShortLines(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes += i % 7 == 0 ? std::string() : std::string(i % 3 + 1, static_cast<char>('a' + i % 26));
    bytes += i % 2 == 0 ? "\r\n" : "\r";
  }
  return bytes;
}

// The loads of this system are 128 bytes, so that byte 128 is the last of the first load.
std::vector<ReadCase> ReadCases() {
  // The byte added after these 127 is byte 128, so in x127 + "\r\n" the CR ends one load and its
  // LF begins the next.
  const std::string x127 = Repeat('x', 127);
  return {
      {"crlf lines", "A\r\nB\r\n", {NotAtEnd(), Line("A"), NotAtEnd(), Line("B"), AtEnd(), Fails(62)}},
      {"last line without line end", "A\r\nB", {Line("A"), NotAtEnd(), Line("B"), AtEnd()}},
      {"line feeds alone are bytes of the line", "A\nB\n", {NotAtEnd(), Line("A\nB\n"), AtEnd()}},
      {"carriage returns alone end lines", "A\rB\r", {Line("A"), Line("B"), AtEnd()}},
      {"a leading line feed", "\nA\r\n", {Line("\nA"), AtEnd()}},
      {"cr cr lf", "A\r\r\n", {Line("A"), NotAtEnd(), Line(""), AtEnd()}},
      {"cr lf alone", "\r\n", {NotAtEnd(), Line(""), AtEnd(), Fails(62)}},
      {"lf cr", "A\n\rB", {Line("A\n"), Line("B"), AtEnd()}},
      {"empty file", "", {AtEnd(), AtEnd(), Fails(62), AtEnd()}},
      {"26 after a line", "A\r\n\x1a" "B\r\n", {Line("A"), AtEnd(), Fails(62), AtEnd()}},
      {"26 inside a line", "AB\x1a" "C\r\n", {NotAtEnd(), Line("AB"), AtEnd(), Fails(62)}},
      {"26 first", "\x1a" "A\r\n", {AtEnd(), Fails(62)}},
      {"blanks commas quotes", "  a, \"b\" ,\t \r\n", {Line("  a, \"b\" ,\t "), AtEnd()}},
      {"nul bytes", std::string("\0A\0\r\n\0", 6), {Line(std::string("\0A\0", 3)), Line(std::string(1, '\0')), AtEnd()}},
      {"no line end at all", Repeat('q', 1000), {NotAtEnd(), Line(Repeat('q', 1000)), AtEnd(), Fails(62)}},
      {"cr at byte 128, lf at 129", x127 + "\r\nY\r\n", {Line(x127), NotAtEnd(), Line("Y"), AtEnd()}},
      {"cr at byte 128, then a letter", x127 + "\rZ", {Line(x127), Line("Z"), AtEnd()}},
      {"cr at byte 128, then the end", x127 + "\r", {Line(x127), AtEnd()}},
      {"cr at byte 128, then 26", x127 + "\r\x1a\n", {Line(x127), AtEnd()}},
      {"lf at byte 128 after cr at 127", Repeat('x', 126) + "\r\nY", {Line(Repeat('x', 126)), Line("Y"), AtEnd()}},
      {"26 at byte 128", x127 + "\x1a" "A\r\n", {NotAtEnd(), Line(x127), AtEnd()}},
      {"26 at byte 129", Repeat('x', 128) + "\x1a", {Line(Repeat('x', 128)), AtEnd()}},
      {"line of 128", Repeat('x', 128) + "\r\nB", {Line(Repeat('x', 128)), Line("B"), AtEnd()}},
      {"line across many loads", Repeat('m', 5000) + "\r\n" + Repeat('n', 300),
       {Line(Repeat('m', 5000)), Line(Repeat('n', 300)), AtEnd()}},
      {"longest line", Repeat('L', 32750) + "\r\nB\r\n", {Line(Repeat('L', 32750)), Line("B"), AtEnd()}},
      {"longest line without line end", Repeat('L', 32750), {Line(Repeat('L', 32750)), AtEnd()}},
      {"many short lines", ManyShortLines(400),
       [] {
         // These lines are worked out by the same formula as in ManyShortLines, without the line
         // ends; a change to one needs the same change in the other.
         std::vector<Step> steps;
         for (int i = 0; i < 400; ++i) steps.push_back(Line(i % 7 == 0 ? "" : std::string(i % 3 + 1, 'a' + i % 26)));
         steps.push_back(AtEnd());
         return steps;
       }()},
      {"line one byte too long", Repeat('L', 32751) + "\r\n", {NotAtEnd(), Fails(15)}},
      {"line far too long", Repeat('L', 70000), {Fails(15)}},
  };
}

// A readAhead of 0 means that the case leaves the layer's sizes as SetUp made them.
struct LayerCase {
  const char* name;
  FileLayerMode mode;
  std::uint32_t readAhead;
};

// The small read-aheads are two and three loads of 128 bytes, so the cases built around byte 128
// also run where a load's edge is not an edge of the read-ahead.
const LayerCase layerCases[] = {
    {"plain", FileLayerMode::Plain, 0},
    {"fast", FileLayerMode::Fast, FastLayerSizes{}.readAhead},
    {"fast256", FileLayerMode::Fast, 256},  // the read-ahead edge every second plain load
    {"fast384", FileLayerMode::Fast, 384},
    // Loads made ahead by the reader thread.
    {"threaded", FileLayerMode::Threaded, FastLayerSizes{}.readAhead},
    {"threaded256", FileLayerMode::Threaded, 256},
    {"threaded384", FileLayerMode::Threaded, 384},
};

class LineReadTest : public FileTest,
                     public ::testing::WithParamInterface<std::tuple<ReadCase, LayerCase>> {
 protected:
  // Writes the case's bytes and opens them in the case's layer; gives the case.
  const ReadCase& OpenTheCase() {
    // Both names refer into the test's parameter, which outlives the test's body, so the case can
    // be given back by reference.
    const auto& [c, layer] = GetParam();
    // The mode and sizes are set before the open, so that the file is opened under them. TearDown
    // puts both back for the next test.
    SetFileLayerMode(layer.mode);
    if (layer.readAhead != 0) {
      SetFastLayerSizes(WithThreadsAtOnce({layer.readAhead, 256 * 1024, 8 * 1024}));
    }
    WriteFileBytes("CAT.ORV", c.bytes);
    // An ASSERT would not compile here, as it returns without a value; a failed open is recorded
    // and the steps still run.
    EXPECT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
    return c;
  }
};

// The test must answer without raising an error and without consuming anything: in "crlf lines"
// the line "A" is still there after it. A failed ASSERT leaves this function only, and the caller
// goes on with the next step.
void CheckEndTest(const Step& step) {
  bool atEnd = false;
  ASSERT_EQ(ErrorOf([&] { atEnd = AtEndOfFile(1); }), 0);
  EXPECT_EQ(atEnd, step.atEnd);
}

TEST_P(LineReadTest, ReadsByTheCatalogRules) {
  const ReadCase& c = OpenTheCase();
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (step.kind == Step::EndTest) {
      CheckEndTest(step);
    } else {
      TextValue line;
      const int error = ErrorOf([&] { line = ReadLine(1); });
      EXPECT_EQ(error, step.error);
      // The bytes are compared only after a read that succeeded; otherwise the line is still empty
      // and one fault would be reported twice.
      if (step.kind == Step::Line && error == 0) {
        EXPECT_EQ(line.length(), static_cast<int>(step.line.size()));
        EXPECT_SAME_BYTES(step.line, Bytes(line));
      }
    }
  }
}

// Reading every line into one variable, as the relabelling pass does, follows the same rules;
// a read that fails leaves the variable with the line it held.
TEST_P(LineReadTest, ReadsIntoOneVariableByTheSameRules) {
  const ReadCase& c = OpenTheCase();
  TextValue variable = Text("held before");
  std::string held = "held before";
  // The count is taken while the variable holds a text, so that text is part of it.
  const int liveBefore = LiveTextCount();
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (step.kind == Step::EndTest) {
      CheckEndTest(step);
      continue;
    }
    const int error = ErrorOf([&] { ReadLine(1, variable); });
    EXPECT_EQ(error, step.error);
    if (error == 0) held = step.line;
    EXPECT_SAME_BYTES(held, Bytes(variable));
    // An empty line takes no place among the live texts. In "cr cr lf" the count is unchanged
    // after "A" and one lower after the empty line. A count that grew would mean that a read had
    // left a text behind.
    EXPECT_EQ(LiveTextCount(), liveBefore - (held.empty() ? 1 : 0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, LineReadTest, ::testing::Combine(::testing::ValuesIn(ReadCases()),
                                            ::testing::ValuesIn(layerCases)),
    [](const auto& info) {
      // The layer comes first, as in "fast256_cr_at_byte_128__lf_at_129". GoogleTest takes only
      // letters, digits and underscores here, and wants the names to be unique.
      std::string name = std::string(std::get<1>(info.param).name) + "_" +
                         std::get<0>(info.param).name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

using ReadTest = FileTest;

TEST_F(ReadTest, PlainLoadsAreRecordLengthReadsFromJustPastTheLastByteConsumed) {
  SetFileLayerMode(FileLayerMode::Plain);
  WriteFileBytes("CAT.ORV", Repeat('a', 300) + "\r\n");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  // The open itself has made the first load, before any line is asked for.
  EXPECT_EQ(FindFileEntry(1)->fillCount, 128u);
  EXPECT_EQ(LastReadRoom(), 128u);
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(OsCallCount(OsCall::Read), 3u);  // 0, 128 and 256
  // The third load begins at 256 and holds the last 46 bytes: 44 letters and the CR LF.
  EXPECT_EQ(FindFileEntry(1)->bufferStart, 256u);
  bool atEnd = false;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ErrorOf([&] { atEnd = AtEndOfFile(1); }), 0);
  EXPECT_TRUE(atEnd);
  EXPECT_EQ(OsCallCount(OsCall::Read), 6u);  // every test at the end loads again
}

TEST_F(ReadTest, WrongNumbersAndDirections) {
  WriteFileBytes("CAT.ORV", "A\r\n");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(3, Text("KYBD:.ORV"), FileMode::Input, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(4, Text("NULL:"), FileMode::Output, 128); }), 0);
  // Number 9 was never opened, which gives 52. An open entry that cannot be read this way gives
  // 54, even the keyboard, which was opened for input.
  EXPECT_EQ(ErrorOf([] { AtEndOfFile(9); }), 52);
  EXPECT_EQ(ErrorOf([] { ReadLine(9); }), 52);
  EXPECT_EQ(ErrorOf([] { AtEndOfFile(2); }), 54);
  EXPECT_EQ(ErrorOf([] { ReadLine(2); }), 54);
  EXPECT_EQ(ErrorOf([] { AtEndOfFile(3); }), 54);  // the keyboard
  EXPECT_EQ(ErrorOf([] { ReadLine(3); }), 54);
  EXPECT_EQ(ErrorOf([] { AtEndOfFile(4); }), 54);
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);  // the entries stay open and usable
  EXPECT_EQ(Bytes(line), "A");
}

TEST_F(ReadTest, AReadFailureIsRaisedAndTheFileStaysOpenWhereItWas) {
  for (const FileLayerMode mode : {FileLayerMode::Plain, FileLayerMode::Fast}) {
    SCOPED_TRACE(mode == FileLayerMode::Plain ? "plain" : "fast");
    SetFileLayerMode(mode);
    // With a read-ahead of 256 the byte at 300 lies past the first stretch. A larger one could
    // take in all 404 bytes before the failure is planned.
    SetFastLayerSizes({256, 256 * 1024, 8 * 1024});
    WriteFileBytes("CAT.ORV", Repeat('a', 200) + "\r\n" + Repeat('b', 200) + "\r\n");
    ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
    // Bytes 256 to 383 cannot be read: the first line, whose bytes lie before them, is read;
    // the second fails, and fails again when asked again.
    PlanReadFailureAt(300);
    TextValue line;
    ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
    EXPECT_EQ(Bytes(line), Repeat('a', 200));
    EXPECT_EQ(ErrorOf([&] { line = ReadLine(1); }), 72);
    // The end test needs the same load to give its answer, so it raises the error too instead of
    // reporting an end.
    EXPECT_EQ(ErrorOf([&] { AtEndOfFile(1); }), 72);
    EXPECT_EQ(ErrorOf([&] { line = ReadLine(1); }), 72);
    // The bytes that the failing read had gathered (202 to 255) are lost; reading goes on at the
    // load that failed.
    ClearOsFaults();
    ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
    // The second line's 200 letters lie at 202 to 401. The 54 before 256 went with the failed
    // read, which leaves 146.
    EXPECT_EQ(Bytes(line), Repeat('b', 146));
    // The next round opens number 1 again in another mode, so it must be free by then.
    CloseFile(1);
  }
}

TEST_F(ReadTest, FailuresOfTheCallsOfALoadMapThroughTheTable) {
  SetFileLayerMode(FileLayerMode::Plain);
  // The line is longer than three loads, so the reads below must load again before they can find
  // its end.
  WriteFileBytes("CAT.ORV", Repeat('a', 400) + "\r\n");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  PlanOsFailure(OsCall::SetPosition, 1, hostFailure::invalidArgument);
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), 51);
  PlanOsFailure(OsCall::Read, 1, hostFailure::outOfMemory);
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), 7);
  // The load at 128, which failed above, now succeeds, and the one at 256 fails in the middle of
  // the line.
  PlanOsFailure(OsCall::Read, 2, hostFailure::unlisted);
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), 75);
}

TEST_F(ReadTest, NoRoomForTheLineInTheTextStore) {
  WriteFileBytes("CAT.ORV", "ABC\r\nDEF\r\nGHI\r\n");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  // The limit is set after the open because the file's name is a text as well.
  SetTextStoreMemoryLimit(1);
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), 7);
  SetTextStoreMemoryLimit(0);
  std::vector<TextValue> held;
  while (LiveTextCount() < maxLiveTexts) held.push_back(Text("t"));
  // This read fails for the number of live texts and not for memory, hence another error than
  // above. It uses up "DEF", as the first one did "ABC".
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), 14);
  // The places must be free before the next read, which needs one for its line.
  held.clear();
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);  // only the failing lines were lost
  EXPECT_EQ(Bytes(line), "GHI");
  // The one text left is the line just read, so the failed reads kept none.
  EXPECT_EQ(LiveTextCount(), 1);
}

}  // namespace
}  // namespace typestik::testing
