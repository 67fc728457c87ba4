// Opening on Windows: what its file system makes of names that a POSIX one takes otherwise.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_layer_mode.h"
#include "textfile/file_test_support.h"

namespace typestik::testing {
namespace {

using OpenCloseTest = FileTest;

// A file's name with a separator after it is a name Windows refuses (ERROR_INVALID_NAME).
TEST_F(OpenCloseTest, ASeparatorAfterAFileIsABadName) {
  std::filesystem::create_directory("SUB");
  WriteFileBytes("FILE.ORV", "A\r\n");
  EXPECT_EQ(Open(1, "FILE.ORV\\", FileMode::Input), 64);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"FILE.ORV", "SUB"}));
  EXPECT_EQ(ReadFileBytes("FILE.ORV"), "A\r\n");
}

// A name that begins with a separator is on the current drive, from its root, with either
// separator: here on drive C:, which is not the root of the system beneath (under wine, a name
// given to the system with "/" in front would be).
TEST_F(OpenCloseTest, ARootRelativeNameIsOnTheCurrentDrive) {
  const std::string folder = "TYPESTIK-ROOTED-" + std::to_string(GetCurrentProcessId());
  const std::filesystem::path onC = std::filesystem::path("C:\\") / folder;
  std::filesystem::create_directories(onC / "SUB");
  std::filesystem::current_path(onC);
  WriteFileBytes("SUB\\M31.ORV", "A\r\n");
  for (const std::string& name : {"\\" + folder + "\\SUB\\M31.ORV", "/" + folder + "/sub/m31.orv"}) {
    EXPECT_EQ(Open(1, name, FileMode::Input), 0) << name;
    TextValue line;
    EXPECT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0) << name;
    EXPECT_EQ(Bytes(line), "A");
    EXPECT_EQ(CloseAllFiles(), 0);
  }
  std::filesystem::current_path(directory_->path());
  std::error_code ignored;
  std::filesystem::remove_all(onC, ignored);
}

// ERROR_SEM_OWNER_DIED has the number of POSIX's ECANCELED under mingw-w64 (105), and
// ERROR_BAD_FORMAT that of EAGAIN (11): here they are failures as any other, raised through the
// table, never taken for a stop or for a stream with nothing to read yet.
TEST_F(OpenCloseTest, CodesWithTheNumbersOfPosixMeaningsAreOrdinaryFailures) {
  struct Case {
    const char* name;
    OsCall call;
    DWORD failure;
    FileMode mode;
    int error;
  };
  const Case cases[] = {
      {"open for input", OsCall::OpenExisting, ERROR_SEM_OWNER_DIED, FileMode::Input, 75},
      {"open for output", OsCall::OpenExisting, ERROR_SEM_OWNER_DIED, FileMode::Output, 75},
      {"first load", OsCall::Read, ERROR_SEM_OWNER_DIED, FileMode::Input, 75},
      {"first load", OsCall::Read, ERROR_BAD_FORMAT, FileMode::Input, 51},
  };
  WriteFileBytes("CAT.ORV", "A\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(c.failure));
    SetFileLayerMode(FileLayerMode::Plain);
    ClearOsFaults();
    PlanOsFailure(c.call, 1, static_cast<OsFailure>(c.failure));
    int error = -1;
    EXPECT_NO_THROW(error = Open(1, "CAT.ORV", c.mode));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(FindFileEntry(1), nullptr);
    ClearOsFaults();
  }
  EXPECT_EQ(ReadFileBytes("CAT.ORV"), "A\r\n");
}

}  // namespace
}  // namespace typestik::testing
