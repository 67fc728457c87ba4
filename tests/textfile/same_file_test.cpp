// The new catalog that is the source catalog itself: the source is never emptied or changed, and
// the new catalog takes its name only after a pass that read the source to its end and wrote
// every byte.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "posix_process_support.h"
#include "support/case_names.h"

namespace typestik::testing {
namespace {

using test_support::PrintTo;  // cases print as their names

const std::string sourceBytes = "first\r\nsecond\r\nthird";
const std::string passBytes = "first!\r\nsecond!\r\nthird!\r\n";

// How "NEW.ORV" comes to be the source catalog.
struct Relation {
  const char* name;
  const char* sourceName;  // as typed
  const char* finalName;   // the directory entry that the new catalog replaces
  const char* keptName;    // another name of the source's file, to see that it never changes
};

const Relation relations[] = {
    {"itself", "new.orv", "NEW.ORV", "KEEP"},
    {"hard_link", "CAT.ORV", "NEW.ORV", "CAT.ORV"},
    {"symbolic_link", "CAT.ORV", "NEW.ORV", "CAT.ORV"},
    {"other_case", "NEW.ORV", "new.orv", "KEEP"},
};

void MakeRelation(const Relation& relation) {
  const std::string name = relation.name;
  if (name == "itself" || name == "other_case") {
    WriteFileBytes(relation.finalName, sourceBytes);
    link(relation.finalName, "KEEP");
  } else {
    WriteFileBytes("CAT.ORV", sourceBytes);
    if (name == "hard_link") link("CAT.ORV", "NEW.ORV");
    if (name == "symbolic_link") symlink("CAT.ORV", "NEW.ORV");
  }
  chmod(relation.keptName, 0640);
}

enum class Ending { Commit, CloseFileOfTheNewCatalog, SourceNotAtEnd, WriteFailed, ReplaceFails, SyncFails };

struct EndingCase {
  const char* name;
  Ending ending;
};

const EndingCase endings[] = {
    {"commit", Ending::Commit},
    {"close_file", Ending::CloseFileOfTheNewCatalog},
    {"source_not_at_end", Ending::SourceNotAtEnd},
    {"write_failed", Ending::WriteFailed},
    {"replace_fails", Ending::ReplaceFails},
    {"sync_fails", Ending::SyncFails},
};

class SameFileTest
    : public FileTest,
      public ::testing::WithParamInterface<std::tuple<Relation, EndingCase, FileLayerMode>> {};

TEST_P(SameFileTest, TheSourceIsNeverChangedAndTheNewCatalogCommitsOnlyAfterAWholePass) {
  const Relation& relation = std::get<0>(GetParam());
  const EndingCase& ending = std::get<1>(GetParam());
  const FileLayerMode mode = std::get<2>(GetParam());
  SetFileLayerMode(mode);
  MakeRelation(relation);
  const std::vector<std::string> names = DirectoryNames();
  ASSERT_EQ(ErrorOf([&] { OpenFile(1, Text(relation.sourceName), FileMode::Input, 128); }), 0);
  ASSERT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 0);
  ASSERT_NE(FindFileEntry(2)->replacement, nullptr);
  EXPECT_EQ(ReadFileBytes(relation.finalName), sourceBytes);  // not emptied
  EXPECT_EQ(DirectoryNames().size(), names.size() + 1);       // the replacement beside it
  // Emptying the new catalog empties the replacement, made empty: the source keeps every byte.
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  EXPECT_EQ(ReadFileBytes(relation.finalName), sourceBytes);

  if (ending.ending == Ending::WriteFailed) PlanDiskFullAt(10);
  int writeError = 0;
  bool atEnd = false;
  for (int record = 0; record < 5; ++record) {
    ASSERT_EQ(ErrorOf([&] { atEnd = AtEndOfFile(1); }), 0);
    if (atEnd || (ending.ending == Ending::SourceNotAtEnd && record == 2)) break;
    TextValue line;
    ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
    const int error = ErrorOf([&] {
      WriteText(2, JoinText(line, Text("!")));
      WriteLineEnd(2);
      SettlePendingOutput();
    });
    if (writeError == 0) writeError = error;
    EXPECT_EQ(ReadFileBytes(relation.keptName), sourceBytes);
  }
  EXPECT_EQ(writeError, ending.ending == Ending::WriteFailed ? 61 : 0);
  EXPECT_EQ(ReadFileBytes(relation.finalName), sourceBytes);  // nothing moves before the end

  if (ending.ending == Ending::CloseFileOfTheNewCatalog) {
    ASSERT_EQ(ErrorOf([] { CloseFile(2); }), 0);
  }
  if (ending.ending == Ending::ReplaceFails) PlanOsFailure(OsCall::Replace, 1, EIO);
  if (ending.ending == Ending::SyncFails) PlanOsFailure(OsCall::Sync, 1, EIO);
  const int closeError = CloseAllFiles();
  const bool failing = ending.ending == Ending::ReplaceFails || ending.ending == Ending::SyncFails;
  EXPECT_EQ(closeError, failing ? 72 : 0);
  EXPECT_EQ(DirectoryNames(), names);  // the replacement is gone, committed or removed
  EXPECT_EQ(ReadFileBytes(relation.keptName), sourceBytes);
  if (ending.ending == Ending::Commit) {
    EXPECT_EQ(ReadFileBytes(relation.finalName), passBytes);
    struct stat st {};
    ASSERT_EQ(lstat(relation.finalName, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  } else {
    EXPECT_EQ(ReadFileBytes(relation.finalName), sourceBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Relations, SameFileTest,
    ::testing::Combine(::testing::ValuesIn(relations), ::testing::ValuesIn(endings),
                       ::testing::Values(FileLayerMode::Plain, FileLayerMode::Fast)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
             (std::get<2>(info.param) == FileLayerMode::Plain ? "_plain" : "_fast");
    });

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

TEST_F(SameFileRuleTest, AReadOnlySourceCannotBeTheNewCatalogForAnyUser) {
  for (const bool unprivileged : {false, true}) {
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

TEST_F(SameFileRuleTest, AFailedOpenLeavesNoReplacementBehind) {
  WriteFileBytes("NEW.ORV", sourceBytes);
  ASSERT_EQ(ErrorOf([] { OpenFile(1, Text("NEW.ORV"), FileMode::Input, 128); }), 0);
  PlanOsFailure(OsCall::SetPosition, 1, EIO);  // the replacement's, once it has been made
  EXPECT_EQ(ErrorOf([] { OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128); }), 72);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), sourceBytes);
}

}  // namespace
}  // namespace typestik::testing
