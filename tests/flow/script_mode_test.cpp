// The script mode in the process: each ending's status and messages, with real files in a scratch
// folder, and the answers that cannot be typed.
#include "flow/script_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/text_value.h"
#include "textfile/system_failures.h"
#include "support/expected_program.h"
#include "support/os_fault_seam.h"
#include "support/same_bytes.h"
#include "support/scratch_folder.h"
#include "textfile/file_table.h"
#include "textfile/system_failures.h"

namespace typestik {
namespace {

class ScriptModeTest : public ::testing::Test {
 protected:
  void TearDown() override { SetTextStoreMemoryLimit(0); }

  testing::ScratchFolder folder{"typestik-script"};  // names in it are UTF-8
};

// A run with the catalog's name given and NEW.ORV written.
ScriptResult RunScriptMode(std::string_view catalog, std::string_view letter) {
  ScriptRequest request;
  request.catalog = catalog;
  request.letter = letter;
  return typestik::RunScriptMode(request);
}

const std::string record = std::string(87, 'x') + " " + std::string(20, 'y');
const std::string stamped = std::string(87, 'x') + "G" + std::string(12, 'y') + "\r\n";

TEST_F(ScriptModeTest, ACompleteCatalogIsStatusZeroWithNothingToSay) {
  folder.Write("Messier.orv", record + "\r\nshort\r\n");  // found without regard to case, ".ORV" added
  const ScriptResult result = RunScriptMode("messier", "G");
  EXPECT_EQ(result.status, statusDone);
  EXPECT_TRUE(result.messages.empty());
  EXPECT_SAME_BYTES(stamped + "short\r\n", folder.Read("NEW.ORV"));
}

TEST_F(ScriptModeTest, NewOrvAsItsOwnSourceIsReplacedOnlyWhenComplete) {
  folder.Write("new.orv", record + "\r\n");
  const ScriptResult result = RunScriptMode("New", "G");
  EXPECT_EQ(result.status, statusDone);
  EXPECT_SAME_BYTES(stamped, folder.Read("new.orv"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// A failure line ends with the system's reason, in the system's words: those of a missing file are
// known on every host (its failure has the same value everywhere); of other failures, that there
// is one.
enum class Reason { None, MissingFile, Any };

void ExpectFailureLine(const std::vector<std::string>& messages, const std::string& line,
                       Reason reason, const char* what) {
  ASSERT_EQ(messages.size(), 1u) << what;
  switch (reason) {
    case Reason::None:
      EXPECT_EQ(messages[0], line) << what;
      break;
    case Reason::MissingFile:
      EXPECT_EQ(messages[0], line + ": " + SystemFailureText(testing::hostFailure::fileNotFound)) << what;
      break;
    case Reason::Any:
      EXPECT_TRUE(messages[0].starts_with(line + ": ")) << what << ": " << messages[0];
      EXPECT_GT(messages[0].size(), line.size() + 2) << what;
      break;
  }
}

#ifdef _WIN32
constexpr bool drivesAreNames = true;
#else
constexpr bool drivesAreNames = false;
#endif

TEST_F(ScriptModeTest, EachEndingHasItsStatusAndItsLine) {
  std::filesystem::create_directory(folder / "DIR.ORV");
  struct Case {
    const char* what;
    std::string name, letter;
    int status;
    std::string message;
    Reason reason;
    bool newCatalog;  // NEW.ORV exists afterwards
  } cases[] = {
      {"missing source", "mesier", "G", statusSourceNotOpened, "UNABLE TO OPEN CATALOG mesier.ORV",
       Reason::MissingFile, false},
      {"a directory as source", "dir", "G", statusSourceNotOpened,
       "UNABLE TO OPEN CATALOG dir.ORV", Reason::Any, false},
      // Here a drive is not a failure of the system, but the name is refused; on Windows the
      // drive has no such file.
      {"a drive letter", "A:CAT", "G", statusSourceNotOpened, "UNABLE TO OPEN CATALOG A:CAT.ORV",
       drivesAreNames ? Reason::Any : Reason::None, false},
      {"lower-case letter", "cat", "g", statusUsage, "--letter 'g': INVALID SELECTION!",
       Reason::None, true},
      {"two letters", "cat", "GG", statusUsage, "--letter 'GG': MUST BE A SINGLE LETTER!",
       Reason::None, true},
      {"no letter", "cat", "", statusUsage, "--letter '': MUST BE A SINGLE LETTER!", Reason::None,
       true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folder / "NEW.ORV");
    folder.Write("CAT.ORV", record + "\r\n");
    const ScriptResult result = RunScriptMode(c.name, c.letter);
    EXPECT_EQ(result.status, c.status) << c.what;
    ExpectFailureLine(result.messages, c.message, c.reason, c.what);
    EXPECT_FALSE(result.badUsage) << c.what;
    EXPECT_EQ(std::filesystem::exists(folder / "NEW.ORV"), c.newCatalog) << c.what;
    EXPECT_SAME_BYTES(record + "\r\n", folder.Read("CAT.ORV")) << c.what;
  }
}

TEST_F(ScriptModeTest, NewOrvThatCannotBeWritten) {
  folder.Write("CAT.ORV", record + "\r\n");
  std::filesystem::create_directory(folder / "NEW.ORV");
  const ScriptResult result = RunScriptMode("CAT", "G");
  EXPECT_EQ(result.status, statusTargetNotWritten);
  ExpectFailureLine(result.messages, "UNABLE TO WRITE TO CATALOG NEW.ORV", Reason::Any, "");
}

// The close of the new catalog is its last word: a failure there (a write-back that failed, on
// NFS or FUSE) is status 4 and the write-failure line. A failed close of a handle that wrote
// nothing, the one opened for writing on a source that is NEW.ORV itself, loses nothing, and
// neither does one of the source.
TEST_F(ScriptModeTest, AFailedCloseOfTheNewCatalogIsAWriteFailure) {
  const std::vector<std::string> writeFailure{expected::writeFailure};
  const struct {
    const char* what;
    const char* source;
    std::uint64_t close;  // which close fails
    OsFailure failure;
    int status;
    std::vector<std::string> messages;
  } cases[] = {
      {"I/O error", "CAT", 1, testing::hostFailure::ioError, statusTargetNotWritten, writeFailure},
      {"disk full", "CAT", 1, testing::hostFailure::diskFull, statusTargetNotWritten, writeFailure},
      {"quota exceeded", "CAT", 1, testing::hostFailure::quotaExceeded, statusTargetNotWritten,
       writeFailure},
      {"the source's", "CAT", 2, testing::hostFailure::ioError, statusDone, {}},
      {"the first handle of a NEW.ORV that is the source", "NEW", 1,
       testing::hostFailure::ioError, statusDone, {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(folder / "NEW.ORV");
    folder.Write(std::string(c.source) + ".ORV", record + "\r\n");
    ClearOsFaults();
    PlanOsFailure(OsCall::Close, c.close, c.failure);
    const ScriptResult result = RunScriptMode(c.source, "G");
    ClearOsFaults();
    CloseAllFiles();  // the end stops closing at a failure; the process would exit now
    EXPECT_EQ(result.status, c.status) << c.what;
    // The line ends with what the system said of the close.
    std::vector<std::string> expected = c.messages;
    for (std::string& line : expected) line += ": " + SystemFailureText(c.failure);
    EXPECT_EQ(result.messages, expected) << c.what;
    EXPECT_SAME_BYTES(stamped, folder.Read("NEW.ORV")) << c.what;
  }
}

// A temporary file that cannot be removed is named, for the user to remove.
TEST_F(ScriptModeTest, ATemporaryFileThatCannotBeRemovedIsNamed) {
  const std::string source = record + "\r\n" + std::string(40000, 'z') + "\r\n";
  folder.Write("NEW.ORV", source);
  ClearOsFaults();
  PlanOsFailure(OsCall::Remove, 1, testing::hostFailure::ioError);
  const ScriptResult result = RunScriptMode("NEW", "G");
  ClearOsFaults();
  EXPECT_EQ(result.status, statusSourceNotRead);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "NEW.ORV") left.push_back(name);
  }
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(result.messages, (std::vector<std::string>{"UNABLE TO READ CATALOG NEW.ORV",
                                                       "cannot remove the temporary file " + left[0] +
                                                           ": " + SystemFailureText(testing::hostFailure::ioError)}));
  EXPECT_SAME_BYTES(source, folder.Read("NEW.ORV"));
}

TEST_F(ScriptModeTest, ASourceThatCannotBeReadToItsEnd) {
  folder.Write("CAT.ORV", record + "\r\n" + std::string(40000, 'z') + "\r\n" + record + "\r\n");
  const ScriptResult result = RunScriptMode("CAT", "G");
  EXPECT_EQ(result.status, statusSourceNotRead);
  EXPECT_EQ(result.messages, std::vector<std::string>{"UNABLE TO READ CATALOG CAT.ORV"});
  EXPECT_SAME_BYTES(stamped, folder.Read("NEW.ORV"));  // the records before the long line
}

TEST_F(ScriptModeTest, AnyOtherErrorIsTheReport) {
  folder.Write("CAT.ORV", record + "\r\n");
  SetTextStoreMemoryLimit(1);  // the first start line cannot be made
  const ScriptResult result = RunScriptMode("CAT", "G");
  SetTextStoreMemoryLimit(0);
  EXPECT_EQ(result.status, statusFailure);
  EXPECT_EQ(result.messages, std::vector<std::string>{"Error 7 at pgm-ctr: 1"});
  EXPECT_FALSE(std::filesystem::exists(folder / "NEW.ORV"));
}

TEST_F(ScriptModeTest, TheCatalogsNameIsTakenAsGiven) {
  // "é" is a character of code page 437: the name goes to the system as the UTF-8 of that
  // character (upper-casing only changes "a" to "z").
  folder.Write("CAFé.ORV", record + "\r\n");
  EXPECT_EQ(RunScriptMode("café", "G").status, statusDone);
  EXPECT_SAME_BYTES(stamped, folder.Read("NEW.ORV"));
  // What a typed answer would lose (blanks before it, what follows a comma, quotes) is part of
  // the name; the letter is still typed, so blanks before it are not part of it.
  std::vector<std::string> names = {"  CAFé", "A,B", "M31 "};
#ifndef _WIN32
  names.push_back("\"Q\"");  // Windows has no file names with quotes
#endif
  for (const std::string& name : names) {
    std::filesystem::remove(folder / "NEW.ORV");
    std::string upper = name;
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    folder.Write(upper + ".ORV", record + "\r\n");
    EXPECT_EQ(RunScriptMode(name, " G").status, statusDone) << name;
    EXPECT_SAME_BYTES(stamped, folder.Read("NEW.ORV")) << name;
  }
}

TEST_F(ScriptModeTest, AnotherNameForTheNewCatalog) {
  folder.Write("CAT.ORV", record + "\r\n");
  ScriptRequest request;
  request.catalog = "cat";
  request.letter = "G";
  request.output = "out.orv";  // prepared as NEW.ORV is: "OUT.ORV"
  const ScriptResult result = RunScriptMode(request);
  EXPECT_EQ(result.status, statusDone);
  EXPECT_SAME_BYTES(stamped, folder.Read("OUT.ORV"));
  EXPECT_FALSE(std::filesystem::exists(folder / "NEW.ORV"));
  // An existing file of that name without regard to case is that file; a missing folder is the
  // write failure, named as given.
  folder.Write("Mine.orv", "old\r\n");
  request.output = "MINE.ORV";
  EXPECT_EQ(RunScriptMode(request).status, statusDone);
  EXPECT_SAME_BYTES(stamped, folder.Read("Mine.orv"));
  request.output = "none/x.orv";
  const ScriptResult missing = RunScriptMode(request);
  EXPECT_EQ(missing.status, statusTargetNotWritten);
  ExpectFailureLine(missing.messages, "UNABLE TO WRITE TO CATALOG none/x.orv", Reason::Any, "");
  // The name is given, not typed: a name that no key types is refused as usage.
  request.output = "OUT\tX";
  const ScriptResult refused = RunScriptMode(request);
  EXPECT_EQ(refused.status, statusUsage);
  EXPECT_EQ(refused.messages, std::vector<std::string>{"the output name holds a control character"});
}

TEST_F(ScriptModeTest, AnswersThatCannotBeTypedAreBadUsage) {
  const struct {
    std::string name, letter, message;
  } cases[] = {
      {"CAT\rX", "G", "the catalog name holds a control character"},
      {"CAT\x1b[D", "G", "the catalog name holds a control character"},
      {"CAT", "\x7f", "the letter holds a control character"},
      {"CAT\xe2\x82\xac", "G", "the catalog name holds a character outside code page 437"},  // €
      {"CAT\xff", "G", "the catalog name holds a character outside code page 437"},
      {std::string(256, 'A'), "G", "the catalog name is longer than 255 characters"},
  };
  for (const auto& c : cases) {
    const ScriptResult result = RunScriptMode(c.name, c.letter);
    EXPECT_EQ(result.status, statusUsage) << c.message;
    EXPECT_TRUE(result.badUsage) << c.message;
    EXPECT_EQ(result.messages, std::vector<std::string>{c.message});
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
  // The longest answer a typed line holds is still taken.
  EXPECT_EQ(RunScriptMode(std::string(255, 'A'), "G").status, statusSourceNotOpened);
}

}  // namespace
}  // namespace typestik
