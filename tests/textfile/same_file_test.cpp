// The new catalog that is the source catalog itself: the source is never emptied or changed, and
// the new catalog takes its name only after a pass that read the source to its end and wrote
// every byte. Symbolic links, names that differ only in case and permission bits are in
// same_file_posix_test.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "same_file_pass.h"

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

// The new catalog takes the old one's place whole: its owner and group as well as its mode, where
// the process may give them (as root, any; the others keep their own).
TEST_F(SameFileRuleTest, TheReplacementKeepsTheOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  constexpr uid_t otherUser = 65534;
  constexpr gid_t otherGroup = 65534;
  WriteFileBytes("NEW.ORV", sourceBytes);
  ASSERT_EQ(chown("NEW.ORV", otherUser, otherGroup), 0);
  ASSERT_EQ(chmod("NEW.ORV", 04750), 0);
  ASSERT_EQ(ErrorOf([] {
              OpenFile(1, Text("NEW.ORV"), FileMode::Input, 128);
              OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128);
              EmptyFile(2);
              while (!AtEndOfFile(1)) {
                WriteText(2, JoinText(ReadLine(1), Text("!")));
                WriteLineEnd(2);
              }
            }),
            0);
  EXPECT_EQ(CloseAllFiles(), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), passBytes);
  struct stat st {};
  ASSERT_EQ(stat("NEW.ORV", &st), 0);
  EXPECT_EQ(st.st_uid, otherUser);
  EXPECT_EQ(st.st_gid, otherGroup);
  EXPECT_EQ(st.st_mode & 07777, 04750u);
}

}  // namespace
}  // namespace typestik::testing
