// Writing texts and line ends: the bytes that reach the file, the errors, short writes, and how a
// failure of gathered output is traced back to the call that plain writes would have failed in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "support/case_names.h"
#include "support/file_layer_mode.h"
#include "support/same_bytes.h"
#include "textfile/system_failures.h"

namespace typestik::testing {
namespace {

using test_support::PrintTo;  // cases print as their names

struct LayerCase {
  const char* name;
  FileLayerMode mode;
  FastLayerSizes sizes;
};

const LayerCase layerCases[] = {
    {"plain", FileLayerMode::Plain, {}},
    {"fast", FileLayerMode::Fast, {}},
    {"fast7", FileLayerMode::Fast, {128, 7, 8 * 1024}},  // hands over every few bytes
    {"fast3calls", FileLayerMode::Fast, {128, 256 * 1024, 3}},
};

class LineWriteTest : public FileTest, public ::testing::WithParamInterface<LayerCase> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    SetFileLayerMode(GetParam().mode);
    SetFastLayerSizes(GetParam().sizes);
    ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  }
};

TEST_P(LineWriteTest, TheFileGrowsByExactlyTheBytesOfEachCall) {
  const std::string hundred(100, 'h');
  const std::string special("a\x1a" "b\rc\nd\0e", 9);
  ASSERT_EQ(ErrorOf([&] {
              WriteText(2, Text("ABC"));
              WriteLineEnd(2);
              WriteText(2, Text(hundred));
              WriteLineEnd(2);
              WriteText(2, TextValue{});
              WriteLineEnd(2);
              WriteText(2, Text(special));
              WriteText(2, Text(std::string(32750, 'z')));  // no line end is put into it
            }),
            0);
  SettlePendingOutput();  // what the console does before it shows anything
  const std::string expected =
      "ABC\r\n" + hundred + "\r\n" + "\r\n" + special + std::string(32750, 'z');
  EXPECT_SAME_BYTES(expected, ReadFileBytes("NEW.ORV"));
  ASSERT_EQ(CloseAllFiles(), 0);
  EXPECT_SAME_BYTES(expected, ReadFileBytes("NEW.ORV"));  // closing adds nothing: no 26
}

TEST_P(LineWriteTest, NothingWrittenLeavesAnEmptyFile) {
  ASSERT_EQ(CloseAllFiles(), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
}

TEST_P(LineWriteTest, WrongNumbersAndDirections) {
  WriteFileBytes("CAT.ORV", "A\r\n");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  EXPECT_EQ(ErrorOf([] { WriteText(1, Text("X")); }), 54);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(1); }), 54);
  EXPECT_EQ(ErrorOf([] { WriteText(9, Text("X")); }), 52);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(9); }), 52);
  EXPECT_EQ(ErrorOf([] { WriteText(9, TextValue{}); }), 52);
  ASSERT_EQ(CloseAllFiles(), 0);
  EXPECT_EQ(ReadFileBytes("CAT.ORV"), "A\r\n");
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
}

INSTANTIATE_TEST_SUITE_P(Layers, LineWriteTest, ::testing::ValuesIn(layerCases),
                         [](const auto& info) { return std::string(info.param.name); });

using WriteTest = FileTest;

TEST_F(WriteTest, NamedOutputDevices) {
  ASSERT_EQ(ErrorOf([] { OpenFile(3, Text("NULL:"), FileMode::Output, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(4, Text("SCRN:"), FileMode::Output, 128); }), 0);
  EXPECT_EQ(ErrorOf([] { WriteText(3, Text("gone")); }), 0);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(3); }), 0);
  // Nothing stands behind the screen name on this host: a device that takes no byte.
  EXPECT_EQ(ErrorOf([] { WriteText(4, TextValue{}); }), 0);
  EXPECT_EQ(ErrorOf([] { WriteText(4, Text("x")); }), 57);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(4); }), 57);
  EXPECT_EQ(OsCallCount(OsCall::Write), 0u);
}

TEST_F(WriteTest, PlainWritesAreOneCallEachAndAShortOneIsDiskFull) {
  SetFileLayerMode(FileLayerMode::Plain);
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  ASSERT_EQ(ErrorOf([] {
              WriteText(2, Text("AB"));
              WriteText(2, TextValue{});  // a write of zero bytes, which changes nothing
              WriteLineEnd(2);
            }),
            0);
  EXPECT_EQ(OsCallCount(OsCall::Write), 3u);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "AB\r\n");  // in the system's hands at once
  PlanShortWrite(1, 3);
  EXPECT_EQ(ErrorOf([] { WriteText(2, Text("CDEFG")); }), 61);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "AB\r\nCDE");  // what fitted stays, no line end after it
  PlanShortWrite(1, 1);
  EXPECT_EQ(ErrorOf([] { WriteLineEnd(2); }), 61);
  PlanShortWrite(1, 0);
  EXPECT_EQ(ErrorOf([] { WriteText(2, Text("H")); }), 61);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "AB\r\nCDE\r");
  EXPECT_NE(FindFileEntry(2), nullptr);  // the entry stays open after a failure
}

TEST_F(WriteTest, WriteFailuresMapThroughTheTable) {
  for (const FileLayerMode mode : {FileLayerMode::Plain, FileLayerMode::Fast}) {
    SetFileLayerMode(mode);
    ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
    for (const OsFailure failure :
         {hostFailure::ioError, hostFailure::diskFull, hostFailure::quotaExceeded,
          hostFailure::fileTooLarge, hostFailure::readOnlyMedium, hostFailure::badHandle,
          hostFailure::unlisted}) {
      PlanOsFailure(OsCall::Write, 1, failure);
      const int error = ErrorOf([] {
        WriteText(2, Text("X"));
        SettlePendingOutput();
      });
      EXPECT_EQ(error, static_cast<int>(SystemFailureError(failure, FailedCall::Write)));
    }
    CloseFile(2);
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
  }
}

// Four calls, as two records of the pass make them, handed to the system at once by a settle that
// runs under another location and trap target, with the writes giving the outcomes listed.
struct GatherCase {
  const char* name;
  std::vector<std::pair<int, std::size_t>> writes;  // {failure, 0} or {0, bytes stored}
  int error;
  std::uint32_t location;
  std::string file;
};

// The write calls to come fail or store less, one after the other, as the case lists them.
void PlanWrites(const GatherCase& c) {
  std::uint64_t use = 1;
  for (const auto& [failure, stored] : c.writes) {
    if (failure != 0) {
      PlanOsFailure(OsCall::Write, use++, failure);
    } else {
      PlanShortWrite(use++, stored);
    }
  }
}

class GatherFailureTest : public FileTest, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(GatherFailureTest, AFailureBelongsToTheCallHoldingTheFirstByteNotStored) {
  const GatherCase& c = GetParam();
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  errorTrap.trapTarget = 2;
  currentLocation = 21;
  WriteText(2, Text("ABCDE"));
  currentLocation = 22;
  WriteLineEnd(2);
  currentLocation = 31;
  WriteText(2, Text("FG"));
  currentLocation = 32;
  WriteLineEnd(2);
  EXPECT_EQ(OsCallCount(OsCall::Write), 0u);
  PlanWrites(c);
  errorTrap.trapTarget = 1;
  currentLocation = 16;
  TrapLabel divertedTo = noTrapTarget;
  try {
    SettlePendingOutput();
  } catch (const TrapDiversion& diversion) {
    divertedTo = diversion.target;
  }
  EXPECT_EQ(errorTrap.lastError, c.error);
  if (c.error != 0) {
    EXPECT_EQ(divertedTo, 2);  // the trap target of the failing call's time
    EXPECT_EQ(errorTrap.errorLocation, c.location);
    EXPECT_TRUE(FindFileEntry(2)->writeFailed);
  }
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), c.file);
  // Whatever came after the failing call is dropped; later calls are gathered afresh.
  ArmTestTrap();
  WriteText(2, Text("Z"));
  SettlePendingOutput();
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), c.file + "Z");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, GatherFailureTest,
    ::testing::Values(
        GatherCase{"all_stored", {}, 0, 0, "ABCDE\r\nFG\r\n"},
        GatherCase{"short_inside_the_first_text", {{0, 2}}, 61, 21, "AB"},
        GatherCase{"short_at_the_line_end_then_full", {{0, 5}, {hostFailure::diskFull, 0}}, 61,
                   22, "ABCDE"},
        GatherCase{"short_at_the_line_end_then_a_media_error",
                   {{0, 5}, {hostFailure::ioError, 0}}, 72, 22,
                   "ABCDE"},
        GatherCase{"short_between_cr_and_lf", {{0, 6}}, 61, 22, "ABCDE\r"},
        GatherCase{"short_at_a_record_edge_then_short_inside", {{0, 7}, {0, 1}}, 61, 31,
                   "ABCDE\r\nF"},
        GatherCase{"short_at_a_record_edge_then_nothing", {{0, 7}, {0, 0}}, 61, 31, "ABCDE\r\n"},
        GatherCase{"short_at_a_record_edge_then_the_rest", {{0, 7}}, 0, 0, "ABCDE\r\nFG\r\n"},
        GatherCase{"short_at_each_edge_then_the_rest", {{0, 5}, {0, 2}, {0, 2}}, 0, 0,
                   "ABCDE\r\nFG\r\n"},
        GatherCase{"first_write_fails", {{hostFailure::readOnlyMedium, 0}}, 70, 21, ""},
        GatherCase{"nothing_stored", {{0, 0}}, 61, 21, ""},
        GatherCase{"last_byte_not_stored", {{0, 10}}, 61, 32, "ABCDE\r\nFG\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// A call longer than the room left in a buffer of 8 bytes: its first bytes fill the buffer, which
// is handed over in the call, and its rest starts the next one, which a settle hands over. The
// writes give the outcomes listed; whatever they are, the file and the failure are those of
// plain writes of the two calls: a write that fails or stores nothing at the rest's first byte is
// a short write of that call, whose own write would have stored its first bytes.
class SplitCallTest : public FileTest, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(SplitCallTest, AFailureOfEitherPartBelongsToTheSplitCall) {
  const GatherCase& c = GetParam();
  SetFastLayerSizes({128, 8, 8 * 1024});
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  errorTrap.trapTarget = 2;
  currentLocation = 21;
  WriteText(2, Text("ABCDE"));
  PlanWrites(c);
  currentLocation = 31;
  TrapLabel divertedTo = noTrapTarget;
  try {
    WriteText(2, Text("FGHIJ"));
    EXPECT_EQ(OsCallCount(OsCall::Write), 1u);  // the full buffer, ABCDEFGH, and nothing more
    errorTrap.trapTarget = 1;
    currentLocation = 16;
    SettlePendingOutput();
  } catch (const TrapDiversion& diversion) {
    divertedTo = diversion.target;
  }
  EXPECT_EQ(errorTrap.lastError, c.error);
  if (c.error != 0) {
    EXPECT_EQ(divertedTo, 2);
    EXPECT_EQ(errorTrap.errorLocation, c.location);
  }
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SplitCallTest,
    ::testing::Values(
        GatherCase{"all_stored", {}, 0, 0, "ABCDEFGHIJ"},
        GatherCase{"first_write_short_in_the_first_call", {{0, 3}}, 61, 21, "ABC"},
        GatherCase{"first_write_short_in_the_split_call", {{0, 6}}, 61, 31, "ABCDEF"},
        GatherCase{"first_write_short_at_the_split_call_then_refused",
                   {{0, 5}, {hostFailure::ioError, 0}}, 72, 31, "ABCDE"},
        GatherCase{"first_write_refused", {{hostFailure::readOnlyMedium, 0}}, 70, 21, ""},
        GatherCase{"rest_refused", {{0, 8}, {hostFailure::ioError, 0}}, 61, 31, "ABCDEFGH"},
        GatherCase{"rest_stores_nothing", {{0, 8}, {0, 0}}, 61, 31, "ABCDEFGH"},
        GatherCase{"rest_stores_one_byte", {{0, 8}, {0, 1}}, 61, 31, "ABCDEFGHI"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTest, AFullBufferIsHandedOverInsideALaterCallWhichIsThenDropped) {
  SetFastLayerSizes({128, 8, 8 * 1024});
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  errorTrap.trapTarget = 2;
  currentLocation = 21;
  WriteText(2, Text("ABCDEF"));  // gathered: 6 of 8 bytes
  currentLocation = 22;
  WriteLineEnd(2);  // 8 of 8
  PlanShortWrite(1, 4);
  currentLocation = 21;
  errorTrap.trapTarget = 1;
  EXPECT_THROW(WriteText(2, Text("GHI")), TrapDiversion);  // hands over 8 bytes: 4 stored
  EXPECT_EQ(errorTrap.lastError, 61);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "ABCD");  // GHI was never made
  // A call larger than the whole buffer goes to the system at once, after what is gathered.
  ArmTestTrap();
  WriteText(2, Text("xy"));
  WriteText(2, Text("0123456789"));
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "ABCDxy0123456789");
}

TEST_F(WriteTest, ErrorsRaisedWhileOutputIsGatheredComeAfterTheFailureOfThatOutput) {
  // A read error raised later is preceded by the failure of a write made earlier, as it would
  // have been with plain writes, which fail at once.
  WriteFileBytes("CAT.ORV", "");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  errorTrap.trapTarget = 2;
  currentLocation = 21;
  WriteText(2, Text("record"));
  PlanDiskFullAt(3);
  errorTrap.trapTarget = 1;
  currentLocation = 17;
  TrapLabel divertedTo = noTrapTarget;
  try {
    ReadLine(1);
  } catch (const TrapDiversion& diversion) {
    divertedTo = diversion.target;
  }
  EXPECT_EQ(divertedTo, 2);
  EXPECT_EQ(errorTrap.lastError, 61);
  EXPECT_EQ(errorTrap.errorLocation, 21u);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "rec");
}

}  // namespace
}  // namespace typestik::testing
