// The pass over a source catalog that is also the new catalog, as the same-file tests make it on
// every host: the source, the ways "NEW.ORV" comes to be it, and the ways the pass ends.
#pragma once

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "support/file_layer_mode.h"

namespace typestik::testing {

inline const std::string sourceBytes = "first\r\nsecond\r\nthird";
inline const std::string passBytes = "first!\r\nsecond!\r\nthird!\r\n";

// How "NEW.ORV" comes to be the source catalog.
struct Relation {
  const char* name;
  const char* sourceName;  // as typed
  const char* finalName;   // the directory entry that the new catalog replaces
  const char* keptName;    // another name of the source's file, to see that it never changes
};

inline void MakeRelation(const Relation& relation) {
  const std::string name = relation.name;
  if (name == "itself" || name == "other_case") {
    WriteFileBytes(relation.finalName, sourceBytes);
    std::filesystem::create_hard_link(relation.finalName, "KEEP");
  } else {
    WriteFileBytes("CAT.ORV", sourceBytes);
    if (name == "hard_link") std::filesystem::create_hard_link("CAT.ORV", "NEW.ORV");
    if (name == "symbolic_link") std::filesystem::create_symlink("CAT.ORV", "NEW.ORV");
  }
}

enum class Ending {
  Commit,
  CloseFileOfTheNewCatalog,
  SourceNotAtEnd,
  WriteFailed,
  ReplaceFails,
  SyncFails
};

struct EndingCase {
  const char* name;
  Ending ending;
};

inline const EndingCase endings[] = {
    {"commit", Ending::Commit},
    {"close_file", Ending::CloseFileOfTheNewCatalog},
    {"source_not_at_end", Ending::SourceNotAtEnd},
    {"write_failed", Ending::WriteFailed},
    {"replace_fails", Ending::ReplaceFails},
    {"sync_fails", Ending::SyncFails},
};

// A pass over the source, made as `relation` says, to the new catalog, ended as `ending` says:
// the source is never changed, and the new catalog commits only after a whole pass.
inline void CheckPassOverTheSource(const Relation& relation, const EndingCase& ending,
                                   FileLayerMode mode) {
  SetFileLayerMode(mode);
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
  if (ending.ending == Ending::ReplaceFails) {
    PlanOsFailure(OsCall::Replace, 1, hostFailure::ioError);
  }
  if (ending.ending == Ending::SyncFails) PlanOsFailure(OsCall::Sync, 1, hostFailure::ioError);
  const int closeError = CloseAllFiles();
  const bool failing = ending.ending == Ending::ReplaceFails || ending.ending == Ending::SyncFails;
  EXPECT_EQ(closeError, failing ? 72 : 0);
  EXPECT_EQ(DirectoryNames(), names);  // the replacement is gone, committed or removed
  EXPECT_EQ(ReadFileBytes(relation.keptName), sourceBytes);
  if (ending.ending == Ending::Commit) {
    EXPECT_EQ(ReadFileBytes(relation.finalName), passBytes);
  } else {
    EXPECT_EQ(ReadFileBytes(relation.finalName), sourceBytes);
  }
}

inline std::string SameFileCaseName(
    const ::testing::TestParamInfo<std::tuple<Relation, EndingCase, FileLayerMode>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
         (std::get<2>(info.param) == FileLayerMode::Plain ? "_plain" : "_fast");
}

}  // namespace typestik::testing
