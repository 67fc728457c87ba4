// The new catalog that is the source catalog, through what a POSIX host has besides: a symbolic
// link, a name that differs only in case, and permission bits, which the new catalog keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/stops.h"
#include "support/file_layer_mode.h"
#include "textfile/file_test_support.h"
#include "textfile/posix/process_support.h"
#include "textfile/same_file_pass.h"

namespace typestik::testing {
namespace {

const Relation relations[] = {
    {"symbolic_link", "CAT.ORV", "NEW.ORV", "CAT.ORV"},
    {"other_case", "NEW.ORV", "new.orv", "KEEP"},
};

const Relation everyRelation[] = {
    {"itself", "new.orv", "NEW.ORV", "KEEP"},
    {"hard_link", "CAT.ORV", "NEW.ORV", "CAT.ORV"},
    relations[0],
    relations[1],
};

using SameFileParam = std::tuple<Relation, EndingCase, FileLayerMode>;

class SameFilePosixTest : public FileTest, public ::testing::WithParamInterface<SameFileParam> {};

TEST_P(SameFilePosixTest, TheSourceIsNeverChangedAndTheNewCatalogCommitsOnlyAfterAWholePass) {
  MakeRelation(std::get<0>(GetParam()));
  CheckPassOverTheSource(std::get<0>(GetParam()), std::get<1>(GetParam()),
                         std::get<2>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Relations, SameFilePosixTest,
    ::testing::Combine(::testing::ValuesIn(relations), ::testing::ValuesIn(endings),
                       ::testing::Values(FileLayerMode::Plain, FileLayerMode::Fast)),
    SameFileCaseName);

// The committed catalog is an ordinary file with the source's permission bits, however the source
// was reached.
class SameFilePermissionTest : public FileTest,
                               public ::testing::WithParamInterface<SameFileParam> {};

TEST_P(SameFilePermissionTest, TheCommittedCatalogIsARegularFileWithTheSourcesPermissions) {
  const Relation& relation = std::get<0>(GetParam());
  MakeRelation(relation);
  chmod(relation.keptName, 0640);
  CheckPassOverTheSource(relation, std::get<1>(GetParam()), std::get<2>(GetParam()));
  struct stat st {};
  ASSERT_EQ(lstat(relation.finalName, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(
    Relations, SameFilePermissionTest,
    ::testing::Combine(::testing::ValuesIn(everyRelation), ::testing::Values(endings[0]),
                       ::testing::Values(FileLayerMode::Plain, FileLayerMode::Fast)),
    SameFileCaseName);

using SameFileRuleTest = FileTest;

TEST_F(SameFileRuleTest, AReadOnlySourceCannotBeTheNewCatalogForAnyUser) {
  for (const bool unprivileged : {true, false}) {
    if (!unprivileged && !RunningAsRoot()) GTEST_SKIP() << needsRoot << " (the superuser's case)";
    SCOPED_TRACE(unprivileged ? "an ordinary user" : "the superuser");
    WriteFileBytes("NEW.ORV", sourceBytes);
    chmod("NEW.ORV", 0444);
    chmod(".", 0777);
    const int status = RunInChild([unprivileged] {
      if (unprivileged && !DropPrivileges()) _exit(99);
      if (ErrorOf([] { OpenFile(1, Text("NEW.ORV"), FileMode::Input, 128); }) != 0) _exit(98);
      _exit(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }));
    });
    EXPECT_EQ(status, 75);
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), sourceBytes);
    chmod("NEW.ORV", 0644);
  }
}

// A way out without the end of the program, in the middle of a pass over the source (a crash, or
// exit() called from anywhere), removes the replacement file and leaves the source as it was.
TEST_F(SameFileRuleTest, AWayOutWithoutTheEndRemovesTheReplacement) {
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "a crash" : "exit()");
    WriteFileBytes("NEW.ORV", sourceBytes);
    const int status = RunInChild([crash] {
      CatchWaysOut();
      if (ErrorOf([] {
            OpenFile(1, Text("NEW.ORV"), FileMode::Input, 128);
            OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128);
            WriteText(2, ReadLine(1));
            WriteLineEnd(2);
          }) != 0) {
        _exit(98);
      }
      if (DirectoryNames().size() != 2) _exit(97);  // no replacement beside NEW.ORV
      if (crash) raise(SIGABRT);
      std::exit(4);
    });
    EXPECT_EQ(status, crash ? 128 + SIGABRT : 4);
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), sourceBytes);
  }
}

// The new catalog takes the old one's place whole: its owner and group as well as its mode, where
// the process may give them (as root, any; the others keep their own).
TEST_F(SameFileRuleTest, TheReplacementKeepsTheOwnerAndGroup) {
  if (!RunningAsRoot()) GTEST_SKIP() << needsRoot << " (to give a file to another owner)";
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
