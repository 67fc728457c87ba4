// The new catalog that is the source catalog itself: the source is never emptied or changed, and
// the new catalog takes its name only after a pass that read the source to its end and wrote
// every byte. Symbolic links, names that differ only in case and permission bits are in
// posix/same_file_test.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "same_file_pass.h"
#include "support/file_layer_mode.h"

namespace typestik::testing {
namespace {

const Relation relations[] = {
    {"itself", "new.orv", "NEW.ORV", "KEEP"},
    {"hard_link", "CAT.ORV", "NEW.ORV", "CAT.ORV"},
};

class SameFileTest
    : public FileTest,
      public ::testing::WithParamInterface<std::tuple<Relation, EndingCase, FileLayerMode>> {};

TEST_P(SameFileTest, TheSourceIsNeverChangedAndTheNewCatalogCommitsOnlyAfterAWholePass) {
  MakeRelation(std::get<0>(GetParam()));
  CheckPassOverTheSource(std::get<0>(GetParam()), std::get<1>(GetParam()),
                         std::get<2>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Relations, SameFileTest,
    ::testing::Combine(::testing::ValuesIn(relations), ::testing::ValuesIn(endings),
                       ::testing::Values(FileLayerMode::Plain, FileLayerMode::Fast)),
    SameFileCaseName);

using SameFileRuleTest = FileTest;

TEST_F(SameFileRuleTest, AnotherFileIsEmptiedAsUsual) {
  WriteFileBytes("CAT.ORV", sourceBytes);
  WriteFileBytes("NEW.ORV", "old\r\n");
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  EXPECT_EQ(FindFileEntry(2)->replacement, nullptr);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "old\r\n");  // until it is emptied
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
}

TEST_F(SameFileRuleTest, AFailedOpenLeavesNoReplacementBehind) {
  WriteFileBytes("NEW.ORV", sourceBytes);
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("NEW.ORV"), FileMode::Input, 128); }), 0);
  // The replacement's, once it has been made.
  PlanOsFailure(OsCall::SetPosition, 1, hostFailure::ioError);
  EXPECT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 72);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), sourceBytes);
}

}  // namespace
}  // namespace typestik::testing
